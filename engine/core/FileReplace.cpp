// Checked replacement of a file through a temporary file and a rename.
#include "engine/core/FileReplace.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <vector>
#include <random>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FolderDescriptor.h"
#include "platform/files/RegularFile.h"
#include "engine/core/TerminalText.h"

namespace fs = std::filesystem;

namespace halvek {
namespace {

constexpr const char* kTemporaryExtension = ".tmp";
// Names tried for the temporary file before a save gives up.
constexpr int kTemporaryNameAttempts = 16;

// A name beside the target that no other save of this or another process picks.
// The first number of this run's temporary names, the same for all of them.
unsigned runSalt() {
    static const unsigned salt = std::random_device{}();
    return salt;
}

fs::path temporaryPathBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    std::string suffix(".");
    suffix += std::to_string(runSalt());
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

// Where a save writes: the open folder and the name in it.
struct Placement {
    FileDescriptor folder;
    std::string name;
    fs::path shownFolder;  // for messages
};

// The file a save must replace. The folder is reached along trusted links
// only (walkTrustedLinks); a symbolic link at the name that is this user's
// is followed (relative links against the folder holding them), so that the
// file it points to gets the new content and the link stays a link. Another
// user's link at the name is not followed: the save replaces the link itself.
// Throws std::runtime_error.
Placement placeTarget(const fs::path& requested, bool createFolders = false) {
    FileDescriptor base;
    int baseFd = AT_FDCWD;
    fs::path path = requested;
    for (int hop = 0;; ++hop) {
        const std::string name = path.filename().string();
        if (name.empty() || name == "." || name == "..") throw std::runtime_error("not a file name: " + path.string());
        const fs::path parent = path.parent_path();
        Placement placement{openFolderAlongTrustedLinks(baseFd, parent.empty() ? fs::path(".") : parent, createFolders),
                            name, parent};
        FileDescriptor entry(::openat(placement.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!entry.valid() || ::fstat(entry.get(), &info) != 0 || !S_ISLNK(info.st_mode)) return placement;
        // Another user's link is followed only where the system's rule would
        // follow it, and only to what that user owns (root's links aside), as
        // walkTrustedLinks judges them; otherwise the link itself is replaced.
        // Everything is judged on the link opened above, whatever stands
        // under its name by now.
        const bool foreign = info.st_uid != ::geteuid();
        struct stat folder {};
        if (foreign && (::fstat(placement.folder.get(), &folder) != 0 ||
                        !protectedLinkRuleFollows(info.st_uid, folder.st_mode, folder.st_uid)))
            return placement;
        if (hop >= kMaxLinkHops) throw std::runtime_error("too many levels of symbolic links");
        std::string target(4096, '\0');
        const ssize_t length = ::readlinkat(entry.get(), "", target.data(), target.size());
        if (length <= 0) return placement;
        target.resize(static_cast<std::size_t>(length));
        if (foreign && info.st_uid != 0) {
            const LinkWalk reached = walkTrustedLinks(placement.folder.get(), target);
            struct stat owned {};
            if (!reached.fd.valid() || ::fstat(reached.fd.get(), &owned) != 0 || owned.st_uid != info.st_uid)
                return placement;
        }
        base = std::move(placement.folder);
        baseFd = base.get();
        path = target;
    }
}

// An output stream's buffer that writes to an open descriptor and remembers a
// failed write.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(64 * 1024) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    bool failed() const { return failed_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0 && !failed_) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                failed_ = true;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return !failed_;
    }

    int fd_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

// Flushes an open file or folder through `flush`. Empty on success, else the
// failure's text. A file system that cannot flush at all (EINVAL: pipes, some
// virtual file systems) has nothing to lose in a crash and counts as flushed.
std::string flushToDisk(int fd, const DiskFlush& flush) {
    if (flush(fd) != 0 && errno != EINVAL) return std::strerror(errno);
    return {};
}

// Removes the temporary files that cut-off replacements of `targetName` left
// in the open folder: only regular files named after the target's own
// pattern, and only once nothing has written to them for
// kStaleReplaceTemporaryAge. Failures are ignored; the next save tries again.
void removeStaleTemporaries(int folderFd, const std::string& targetName) {
    const auto now = fs::file_time_type::clock::now();
    for (const FolderEntry& entry : listFolder(folderFd)) {
        if (!isTemporaryNameOf(entry.name, targetName) || !S_ISREG(entry.mode)) continue;
        if (now - entry.modified < kStaleReplaceTemporaryAge) continue;
        ::unlinkat(folderFd, entry.name.c_str(), 0);
    }
}

// A temporary file beside `name` in the open folder, made afresh with
// `rights` (under the umask), never opened through whatever stands under its
// name: in a folder others may write, someone may have put a link or a file
// of theirs at the next name, and another name is taken then. `tmp` gets the
// name tried last.
FileDescriptor createTemporary(int folder, const std::string& name, mode_t rights, std::string& tmp) {
    FileDescriptor file;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !file.valid(); ++attempt) {
        tmp = temporaryPathBeside(name).string();
        file = FileDescriptor(::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, rights));
        if (!file.valid() && errno != EEXIST) break;
    }
    // Held while it is written: another run sweeping the folder leaves it be.
    if (file.valid()) ::flock(file.get(), LOCK_EX | LOCK_NB);
    return file;
}

// Writes the new content of the file; empty on success, else why it failed.
using BodyWriter = std::function<std::string(int fd)>;

// The replacement itself: a temporary file made afresh in the target's
// folder (never through a link) is created with the rights of the file it
// replaces (or `rights` when given; 0666 under the umask for a new file),
// less `withheld`, gets the content, is flushed and renamed over the name.
FileReplaceResult replaceThrough(const fs::path& requested, const BodyWriter& writeBody,
                                 std::optional<mode_t> rights, mode_t withheld, const DiskFlush& flush) {
    Placement target;
    try {
        target = placeTarget(requested);
    } catch (const std::exception& e) {
        return {FileReplaceStatus::WriteFailed, e.what()};
    }
    const int folder = target.folder.get();
    // The new file gets the rights of the one it replaces from its first
    // moment: a private file's content is never readable by others, not
    // even while it is being written.
    struct stat previous {};
    const bool exists = ::fstatat(folder, target.name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0;
    // A device, FIFO, socket or folder at the name (reached through one of
    // our own links, say) is never replaced by a file: renaming over
    // /dev/zero would take it from every program on the machine.
    if (exists && !S_ISREG(previous.st_mode) && !S_ISLNK(previous.st_mode))
        return {FileReplaceStatus::WriteFailed,
                notARegularFile(previous.st_mode) + ": " + (target.shownFolder / target.name).string()};
    if (!rights && exists && S_ISREG(previous.st_mode)) rights = previous.st_mode & 07777;
    if (rights) rights = *rights & ~withheld;
    std::string tmp;
    FileDescriptor file = createTemporary(folder, target.name, rights ? *rights : 0666 & ~withheld, tmp);
    if (!file.valid()) return {FileReplaceStatus::CannotCreate, "cannot create " + (target.shownFolder / tmp).string()};
    // Created under the umask, the file may lack rights the replaced one had;
    // they are given back before any byte is written.
    if (rights && ::fchmod(file.get(), *rights) != 0) {
        ::unlinkat(folder, tmp.c_str(), 0);
        return {FileReplaceStatus::CannotCreate, std::string("cannot set the rights of the new file: ") +
                                                     std::strerror(errno)};
    }
    const auto failed = [&](std::string reason) {
        ::unlinkat(folder, tmp.c_str(), 0);
        return FileReplaceResult{FileReplaceStatus::WriteFailed, std::move(reason)};
    };
    if (std::string failure = writeBody(file.get()); !failure.empty()) return failed(failure);
    // The data must be on the disk before the rename makes it the target:
    // file systems that do not order the rename after the data would
    // otherwise leave an empty or partial file after a power cut.
    if (std::string failure = flushToDisk(file.get(), flush); !failure.empty())
        return failed("flush failed: " + failure);
    const int closed = ::close(file.release());
    if (closed != 0 && errno != EINTR) return failed("close failed");
    if (::renameat(folder, tmp.c_str(), folder, target.name.c_str()) != 0) return failed(std::strerror(errno));
    // The rename lives in the folder; flushing it makes the new name durable.
    // The file is in place already, so a folder that cannot be flushed does
    // not turn the save into a failure, but it is said: a power cut could
    // still bring the old content back.
    if (std::string failure = flushToDisk(folder, flush); !failure.empty()) {
        const fs::path shown = target.shownFolder.empty() ? fs::path(".") : target.shownFolder;
        std::cerr << "[Files] Cannot flush folder " << terminalText(shown.string()) << " to disk after replacing "
                  << terminalText(target.name) << ": " << failure << '\n';
    }
    removeStaleTemporaries(folder, target.name);
    return {};
}

// The body written through a buffered stream.
BodyWriter streamBody(const std::function<void(std::ostream&)>& writeBody) {
    return [&writeBody](int fd) -> std::string {
        DescriptorBuffer buffer(fd);
        std::ostream out(&buffer);
        writeBody(out);
        out.flush();
        return !out || buffer.failed() ? "write failed" : "";
    };
}

// Gives the file `from` of the open folder the name `to` unless `to` is
// taken: 0, or the errno (EEXIST for a taken name). A file system that
// cannot rename that way gets a second name by a hard link, which never
// replaces either, and loses the first.
int renameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

} // namespace

FileReplaceResult replaceFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody) {
    return replaceFile(requested, writeBody, [](int fd) { return ::fsync(fd); });
}

FileReplaceResult replaceSettingsFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody) {
    return replaceThrough(requested, streamBody(writeBody), std::nullopt, kSettingsWithheldRights,
                          [](int fd) { return ::fsync(fd); });
}

FileReplaceResult replaceFile(const fs::path& requested, const std::function<void(std::ostream&)>& writeBody,
                              const DiskFlush& flush) {
    return replaceThrough(requested, streamBody(writeBody), std::nullopt, 0, flush);
}

NewFile writeNewFile(const fs::path& folderPath, const std::function<std::string(int)>& nameFor,
                     std::string_view bytes, mode_t rights, const DiskFlush& flush) {
    NewFile out;
    const fs::path shownFolder = folderPath.empty() ? fs::path(".") : folderPath;
    FileDescriptor folderFd;
    try {
        folderFd = openFolderAlongTrustedLinks(AT_FDCWD, shownFolder, false);
    } catch (const std::exception& e) {
        out.result = {FileReplaceStatus::CannotCreate, e.what()};
        return out;
    }
    const int folder = folderFd.get();
    const std::string first = nameFor(1);
    out.path = folderPath / first;
    std::string tmp;
    FileDescriptor file = createTemporary(folder, first, rights, tmp);
    if (!file.valid()) {
        out.result = {FileReplaceStatus::CannotCreate,
                      "cannot create " + (shownFolder / tmp).string() + ": " + std::strerror(errno)};
        return out;
    }
    const auto failed = [&](std::string reason) {
        ::unlinkat(folder, tmp.c_str(), 0);
        out.result = {FileReplaceStatus::WriteFailed, std::move(reason)};
        return out;
    };
    if (::fchmod(file.get(), rights) != 0) return failed(std::string("cannot set its rights: ") + std::strerror(errno));
    if (!writeAll(file.get(), bytes)) return failed(std::string("write failed: ") + std::strerror(errno));
    if (std::string failure = flushToDisk(file.get(), flush); !failure.empty())
        return failed("flush failed: " + failure);
    if (::close(file.release()) != 0 && errno != EINTR) return failed("close failed");
    for (int n = 1; n <= kNewFileNameAttempts; ++n) {
        const std::string name = n == 1 ? first : nameFor(n);
        out.path = folderPath / name;
        const int error = renameWithoutReplacing(folder, tmp, name);
        if (error == 0) {
            (void)flushToDisk(folder, flush);
            removeStaleTemporaries(folder, first);
            out.result = {};
            return out;
        }
        if (error != EEXIST) return failed(std::strerror(error));
    }
    return failed("every name up to " + out.path.filename().string() + " is taken");
}

OpenReplacement replaceWithOpenFile(const fs::path& requested, mode_t rights) {
    OpenReplacement out;
    Placement target;
    try {
        target = placeTarget(requested, true);
    } catch (const std::exception& e) {
        out.result = {FileReplaceStatus::WriteFailed, e.what()};
        return out;
    }
    const int folder = target.folder.get();
    std::string tmp;
    FileDescriptor file = createTemporary(folder, target.name, rights, tmp);
    if (!file.valid()) {
        out.result = {FileReplaceStatus::CannotCreate, "cannot create " + (target.shownFolder / tmp).string()};
        return out;
    }
    if (::renameat(folder, tmp.c_str(), folder, target.name.c_str()) != 0) {
        out.result = {FileReplaceStatus::WriteFailed, std::strerror(errno)};
        ::unlinkat(folder, tmp.c_str(), 0);
        return out;
    }
    out.fd = std::move(file);
    return out;
}

namespace {
// Bytes copied between two calls of a staged copy's progress.
constexpr std::uint64_t kCopySliceBytes = std::uint64_t{8} << 20;

// Copies [offset, offset + count) of `from` to the same offsets of `to`, in
// the kernel where it can, else by positioned reads and writes. The bytes
// copied (fewer only at the end of `from`), or -1 with errno set.
std::int64_t copySlice(int from, int to, std::uint64_t offset, std::uint64_t count, bool& kernelCopy) {
    std::uint64_t done = 0;
    while (done < count && kernelCopy) {
        loff_t in = static_cast<loff_t>(offset + done);
        loff_t out = in;
        const ssize_t got = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(count - done), 0);
        if (got > 0) {
            done += static_cast<std::uint64_t>(got);
            continue;
        }
        if (got == 0) return static_cast<std::int64_t>(done);
        if (errno == EINTR) continue;
        // Across file systems on older kernels, or a file system without it.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return -1;
        kernelCopy = false;
    }
    std::vector<char> buffer(std::min<std::uint64_t>(count - done, 1 << 20));
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
        const std::int64_t got = readFileAt(from, buffer.data(), want, offset + done);
        if (got < 0) return -1;
        if (got == 0) break;
        for (std::int64_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(got - written),
                                         static_cast<off_t>(offset + done + static_cast<std::uint64_t>(written)));
            if (put < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            written += put;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}
} // namespace

StagedCopy stageCopy(int folder, const std::string& name, int sourceFd, std::uint64_t size,
                     const std::function<bool(std::uint64_t)>& progress) {
    StagedCopy out;
    std::string tmp;
    FileDescriptor file = createTemporary(folder, name, 0666, tmp);
    if (!file.valid()) {
        out.result = {FileReplaceStatus::CannotCreate, "cannot create " + tmp + ": " + std::strerror(errno)};
        return out;
    }
    const auto failed = [&](std::string reason) {
        ::unlinkat(folder, tmp.c_str(), 0);
        out.result = {FileReplaceStatus::WriteFailed, std::move(reason)};
        out.bytes = 0;
        return out;
    };
    bool kernelCopy = true;
    while (out.bytes < size) {
        if (progress && !progress(out.bytes)) return failed("cancelled");
        const std::uint64_t slice = std::min(kCopySliceBytes, size - out.bytes);
        const std::int64_t got = copySlice(sourceFd, file.get(), out.bytes, slice, kernelCopy);
        if (got < 0) return failed(std::string("copy failed: ") + std::strerror(errno));
        out.bytes += static_cast<std::uint64_t>(got);
        // The file ends here: it shrank since it was judged.
        if (static_cast<std::uint64_t>(got) < slice) break;
    }
    if (progress && !progress(out.bytes)) return failed("cancelled");
    if (std::string failure = flushToDisk(file.get(), [](int fd) { return ::fsync(fd); }); !failure.empty())
        return failed("flush failed: " + failure);
    struct stat written {};
    if (::fstat(file.get(), &written) != 0) return failed(std::strerror(errno));
    if (::close(file.release()) != 0 && errno != EINTR) return failed("close failed");
    out.temporary = tmp;
    out.device = written.st_dev;
    out.inode = written.st_ino;
    return out;
}

namespace {
// "<target>.<digits>-<digits>.tmp" for some target; the first number, the
// run's, in `salt`.
bool isTemporaryName(std::string_view name, std::string_view& salt) {
    const std::size_t extension = name.rfind('.');
    if (extension == 0 || extension == std::string_view::npos) return false;
    const std::size_t counter = name.rfind('.', extension - 1);
    if (counter == 0 || counter == std::string_view::npos) return false;
    if (!isTemporaryNameOf(name, name.substr(0, counter))) return false;
    const std::string_view middle = name.substr(counter + 1, extension - counter - 1);
    salt = middle.substr(0, middle.find('-'));
    return true;
}

void sweepTemporaries(int folderFd, int depthLeft) {
    const std::string ours = std::to_string(runSalt());
    const uid_t self = ::geteuid();
    for (const FolderEntry& entry : listFolder(folderFd)) {
        if (S_ISDIR(entry.mode)) {
            if (depthLeft <= 0 || entry.owner != self) continue;
            const FileDescriptor inner(
                ::openat(folderFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.valid()) sweepTemporaries(inner.get(), depthLeft - 1);
            continue;
        }
        std::string_view salt;
        if (!S_ISREG(entry.mode) || entry.owner != self || !isTemporaryName(entry.name, salt) || salt == ours)
            continue;
        // A file another run still writes is locked by it; one whose run
        // ended is not.
        const FileDescriptor file(
            ::openat(folderFd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != self ||
            static_cast<std::uint64_t>(info.st_ino) != entry.inode || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat there {};
        if (::fstatat(folderFd, entry.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_ino == info.st_ino &&
            there.st_dev == info.st_dev)
            ::unlinkat(folderFd, entry.name.c_str(), 0);
    }
}
} // namespace

void removeLeftTemporaries(int folderFd) { sweepTemporaries(folderFd, 0); }

void removeLeftTemporariesBelow(int folderFd, int depth) { sweepTemporaries(folderFd, depth); }

FileReplaceResult replaceFileWithCopy(const fs::path& target, int sourceFd, mode_t rights) {
    return replaceThrough(
        target,
        [&](int fd) -> std::string {
            std::vector<char> buffer(64 * 1024);
            for (;;) {
                const ssize_t got = ::read(sourceFd, buffer.data(), buffer.size());
                if (got < 0) {
                    if (errno == EINTR) continue;
                    return std::string("read failed: ") + std::strerror(errno);
                }
                if (got == 0) return {};
                for (ssize_t done = 0; done < got;) {
                    const ssize_t written = ::write(fd, buffer.data() + done, static_cast<std::size_t>(got - done));
                    if (written < 0) {
                        if (errno == EINTR) continue;
                        return std::string("write failed: ") + std::strerror(errno);
                    }
                    done += written;
                }
            }
        },
        rights & 07777, 0, [](int fd) { return ::fsync(fd); });
}

} // namespace halvek
