// Checked replacement of a file through a temporary file and a rename.
#include "engine/core/FileReplace.h"

#include <atomic>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace halvek {
namespace {

// A name beside the target that no other save of this or another process picks.
fs::path temporaryPathBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    std::string suffix(".");
    suffix += std::to_string(salt);
    suffix += '-';
    suffix += std::to_string(counter.fetch_add(1));
    suffix += ".tmp";
    fs::path tmp = target;
    tmp += suffix;
    return tmp;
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

FileReplaceResult failed(const fs::path& tmp, std::string reason) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {FileReplaceStatus::WriteFailed, std::move(reason)};
}

} // namespace

FileReplaceResult replaceFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody) {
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

    std::error_code ec;
    const fs::file_status previous = fs::status(target, ec);
    if (!ec && fs::is_regular_file(previous)) fs::permissions(tmp, previous.permissions(), ec);
    fs::rename(tmp, target, ec);
    if (ec) return failed(tmp, ec.message());
    return {};
}

} // namespace halvek
