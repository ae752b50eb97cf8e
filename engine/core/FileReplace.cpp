// Checked replacement of a file through a temporary file and a rename.
#include "engine/core/FileReplace.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace halvek {
namespace {

constexpr const char* kTemporaryExtension = ".tmp";

// A name beside the target that no other save of this or another process picks.
fs::path temporaryPathBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    std::string suffix(".");
    suffix += std::to_string(salt);
    suffix += '-';
    suffix += std::to_string(counter.fetch_add(1));
    suffix += kTemporaryExtension;
    fs::path tmp = target;
    tmp += suffix;
    return tmp;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<targetName>.<digits>-<digits>.tmp", the names temporaryPathBeside gives.
bool isTemporaryNameOf(std::string_view name, std::string_view targetName) {
    const std::string_view extension(kTemporaryExtension);
    if (name.size() <= targetName.size() + 1 + extension.size()) return false;
    if (name.substr(0, targetName.size()) != targetName || name[targetName.size()] != '.') return false;
    if (name.substr(name.size() - extension.size()) != extension) return false;
    const std::string_view middle =
        name.substr(targetName.size() + 1, name.size() - targetName.size() - 1 - extension.size());
    const std::size_t dash = middle.find('-');
    return dash != std::string_view::npos && allDigits(middle.substr(0, dash)) && allDigits(middle.substr(dash + 1));
}

// The file a save must replace: a symbolic link is followed (link by link,
// relative links against the folder holding them) so that the file it points
// to gets the new content and the link stays a link. Empty for a chain longer
// than the system's own limit (a loop).
fs::path resolveLinks(const fs::path& target) {
    constexpr int kMaxLinks = 40;
    fs::path resolved = target;
    for (int i = 0; i <= kMaxLinks; ++i) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(resolved, ec))) return resolved;
        const fs::path next = fs::read_symlink(resolved, ec);
        if (ec) return resolved;
        resolved = next.is_absolute() ? next : resolved.parent_path() / next;
    }
    return {};
}

// Flushes what was written to `path` (a file, or with O_DIRECTORY a folder)
// to the disk through `flush`. Empty on success, else the failure's text. A
// file system that cannot flush at all (EINVAL: pipes, some virtual file
// systems) has nothing to lose in a crash and counts as flushed. The file is
// opened for reading only: fsync needs no more, and a temporary file created
// under a umask that takes the owner's write bit cannot be opened for writing
// again.
std::string flushToDisk(const fs::path& path, int openFlags, const DiskFlush& flush) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | openFlags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::strerror(errno);
    std::string failure;
    if (flush(fd) != 0 && errno != EINVAL) failure = std::strerror(errno);
    ::close(fd);
    return failure;
}

// Removes the temporary files that cut-off replacements of `target` left
// beside it: only regular files named after the target's own pattern, and only
// once nothing has written to them for kStaleReplaceTemporaryAge. Failures are
// ignored; the next save tries again.
void removeStaleTemporaries(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string targetName = target.filename().string();
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isTemporaryNameOf(it->path().filename().native(), targetName)) continue;
        std::error_code entryError;
        if (!fs::is_regular_file(it->symlink_status(entryError))) continue;
        const auto written = fs::last_write_time(it->path(), entryError);
        if (entryError || now - written < kStaleReplaceTemporaryAge) continue;
        fs::remove(it->path(), entryError);
    }
}

FileReplaceResult failed(const fs::path& tmp, std::string reason) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {FileReplaceStatus::WriteFailed, std::move(reason)};
}

} // namespace

FileReplaceResult replaceFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody) {
    return replaceFile(requested, writeBody, [](int fd) { return ::fsync(fd); });
}

FileReplaceResult replaceFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody,
                              const DiskFlush& flush) {
    const fs::path target = resolveLinks(requested);
    if (target.empty()) return {FileReplaceStatus::WriteFailed, "too many levels of symbolic links"};
    const fs::path tmp = temporaryPathBeside(target);
    std::ofstream out(tmp, std::ios::out | std::ios::trunc);
    if (!out) return {FileReplaceStatus::CannotCreate, "cannot create " + tmp.string()};
    writeBody(out);
    out.flush();
    if (!out) return failed(tmp, "write failed");
    out.close();
    if (out.fail()) return failed(tmp, "close failed");
    // The data must be on the disk before the rename makes it the target:
    // file systems that do not order the rename after the data would
    // otherwise leave an empty or partial file after a power cut.
    if (std::string failure = flushToDisk(tmp, 0, flush); !failure.empty())
        return failed(tmp, "flush failed: " + failure);

    std::error_code ec;
    const fs::file_status previous = fs::status(target, ec);
    if (!ec && fs::is_regular_file(previous)) fs::permissions(tmp, previous.permissions(), ec);
    fs::rename(tmp, target, ec);
    if (ec) return failed(tmp, ec.message());
    // The rename lives in the folder; flushing it makes the new name durable.
    // The file is in place already, so a folder that cannot be flushed does
    // not turn the save into a failure, but it is said: a power cut could
    // still bring the old content back.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (std::string failure = flushToDisk(folder, O_DIRECTORY, flush); !failure.empty()) {
        std::cerr << "[Files] Cannot flush folder " << folder.string() << " to disk after replacing "
                  << target.filename().string() << ": " << failure << '\n';
    }
    removeStaleTemporaries(target);
    return {};
}

} // namespace halvek
