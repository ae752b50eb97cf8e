// Folders and files reached through open descriptors.
#include "platform/files/FolderDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvek {

namespace {

// Builds a system-clock time point at nanosecond precision from the stat seconds and nanoseconds,
// then converts it to the filesystem clock, so listed and judged files compare directly with
// std::filesystem times.
std::filesystem::file_time_type modifiedTimeOf(const struct stat& info) {
    using namespace std::chrono;
    const sys_time<nanoseconds> time{seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)};
    return file_clock::from_sys(time);
}

// Accepts exactly one path component: empty, "." and "..", and anything holding '/' are refused,
// so "a/b" and ".." fail while "..x" passes. Each function taking a name checks this before
// handing it to an *at call, so the name cannot leave the descriptor's folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What stands under a name that could not be opened as a folder, by its
// status (`statFlags` AT_SYMLINK_NOFOLLOW: a link is judged, not followed).
OpenedFolder judgeUnopenedFolder(int parentFd, const std::string& name, int openError, int statFlags) {
    OpenedFolder folder;
    struct stat info {};
    // A failed status with ENOENT, or ENOTDIR (a component on the way is not a folder), means
    // nothing stands there (Missing). Any other error, such as EACCES, is reported as NotAFolder.
    if (::fstatat(parentFd, name.c_str(), &info, statFlags) != 0) {
        folder.error = errno;
        folder.access = folder.error == ENOENT || folder.error == ENOTDIR ? FolderAccess::Missing
                                                                          : FolderAccess::NotAFolder;
        return folder;
    }
    folder.owner = info.st_uid;
    folder.access = folderAccessOf(info.st_mode, info.st_uid);
    // The name exists but did not open as a folder. A link gets ELOOP, and a real folder keeps the
    // open's own error (for example EACCES). Anything else gets ENOTDIR.
    folder.error = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? openError : ENOTDIR;
    return folder;
}

// Where the link `name` of the open folder points; empty when it cannot be read.
std::string linkTargetIn(int folderFd, const std::string& name) {
    std::string target(4096, '\0');
    // readlinkat writes no terminator and returns the byte count, so the string is cut to that
    // length. A failure returns an empty string.
    const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    target.resize(static_cast<std::size_t>(length));
    return target;
}

OpenedFolder judgeOpenedFolder(int fd) {
    OpenedFolder folder;
    // The result takes ownership before fstat, so resetting the descriptor below on failure closes
    // it rather than leaking it.
    folder.fd = FileDescriptor(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        folder.error = errno;
        folder.access = FolderAccess::NotAFolder;
        folder.fd = FileDescriptor();
        return folder;
    }
    folder.owner = info.st_uid;
    folder.access = folderAccessOf(info.st_mode, info.st_uid);
    return folder;
}

// Gives the wording for foreignFileReason, which calls this only for a mode that is not a regular
// file. A regular file would fall through to "unknown kind".
const char* kindName(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "an entry of an unknown kind";
}

} // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write advances the view by what was written and loops for the rest. EINTR
        // retries the same bytes. Any other failure stops with errno left from that write.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // A self-move would otherwise close the descriptor it then keeps. The source is set to -1 so
    // that its destructor closes nothing.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

OpenedFolder openFolder(const std::filesystem::path& path) {
    // A plain open follows links anywhere in the path, including the last name, so this starting
    // folder may be reached through links.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return judgeOpenedFolder(fd);
    // errno is saved first because judgeUnopenedFolder runs fstatat, which may overwrite it.
    // Status flags 0 follow links here too, matching the open.
    const int error = errno;
    return judgeUnopenedFolder(AT_FDCWD, path.string(), error, 0);
}

OpenedFolder openFolderIn(int parentFd, const std::string& name) {
    // A bad descriptor (EBADF) or a non-plain name (EINVAL) is refused as NotAFolder without
    // touching the filesystem.
    if (parentFd < 0 || !isPlainName(name)) {
        OpenedFolder folder;
        folder.access = FolderAccess::NotAFolder;
        folder.error = parentFd < 0 ? EBADF : EINVAL;
        return folder;
    }
    // O_NOFOLLOW makes a link under the name fail with ELOOP. judgeUnopenedFolder then stats the
    // link itself and keeps ELOOP, which openFolderThroughOwnLink relies on to try following it.
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return judgeOpenedFolder(fd);
    return judgeUnopenedFolder(parentFd, name, errno, AT_SYMLINK_NOFOLLOW);
}

// User id 0 is root.
bool isTrustedLinkOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool protectedLinkRuleFollows(uid_t linkOwner, mode_t folderMode, uid_t folderOwner) {
    if (linkOwner == ::geteuid()) return true;
    // Both the sticky bit and the world-write bit are needed for the rule to bite. For example, a
    // link of uid 1000 read by uid 1001 in a folder with mode 01777 owned by root is refused. The
    // same folder without the sticky bit follows it.
    if ((folderMode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return folderOwner == linkOwner;
}

LinkWalk walkTrustedLinks(int startFd, const std::string& path, bool createFolders) {
    LinkWalk walk;
    // The names still to walk, the next one last. A step without a name
    // closes another user's link: what the link led to must be its owner's.
    struct Step {
        std::string name;
        bool closesLink = false;
        ForeignLink link;
    };
    // A stack of steps, with the next name at the back, so a link's target names can be pushed on
    // top and walked before whatever followed the link in the path.
    std::vector<Step> pending;
    const auto push = [&pending](const std::string& text) {
        std::vector<std::string> names;
        // Splits on '/' and drops empty parts, so "a//b/" yields "a","b". The loop runs while
        // begin <= size so that a last name with no trailing slash is kept. The names are pushed
        // reversed: "a/b" becomes [b, a], and "a" pops first.
        for (std::size_t begin = 0; begin <= text.size();) {
            std::size_t end = text.find('/', begin);
            if (end == std::string::npos) end = text.size();
            if (end > begin) names.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        for (auto name = names.rbegin(); name != names.rend(); ++name) pending.push_back(Step{*name, false, {}});
    };
    const auto openRoot = [] { return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };

    // A relative path starts from "." reopened as O_PATH. The walk then owns a descriptor it may
    // close and replace, and never closes startFd itself.
    FileDescriptor current = !path.empty() && path.front() == '/'
                                 ? openRoot()
                                 : FileDescriptor(::openat(startFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) {
        walk.error = errno;
        return walk;
    }
    // The path as walked, for naming a refused link.
    std::string walked = !path.empty() && path.front() == '/' ? "" : ".";
    push(path);
    // Counts links followed over the whole walk, nested ones included, not per link.
    int hops = 0;
    while (!pending.empty()) {
        Step step = std::move(pending.back());
        pending.pop_back();
        // A closing step only compares owners: whatever the foreign link's names ended at
        // (current) must belong to the link's owner. Otherwise the walk stops with EACCES and that
        // link.
        if (step.closesLink) {
            struct stat reached {};
            if (::fstat(current.get(), &reached) != 0) {
                walk.error = errno;
                return walk;
            }
            if (reached.st_uid != step.link.owner) {
                walk.error = EACCES;
                walk.foreign = std::move(step.link);
                return walk;
            }
            continue;
        }
        const std::string& name = step.name;
        // "." keeps the current folder. ".." is not skipped and is opened like any name, moving to
        // the parent.
        if (name == ".") continue;
        // With O_PATH and O_NOFOLLOW a link opens as the link itself, so the fstat below sees
        // S_ISLNK and the target is read from this very descriptor.
        int fd = ::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Nothing is made where another user's link leads.
        const bool throughForeignLink =
            std::any_of(pending.begin(), pending.end(), [](const Step& s) { return s.closesLink; });
        if (fd < 0 && errno == ENOENT && createFolders && !throughForeignLink) {
            // EEXIST is accepted because the folder may have been made between the failed open and
            // mkdirat. The name is then reopened and judged like any other.
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                walk.error = errno;
                return walk;
            }
            fd = ::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            walk.error = errno;
            return walk;
        }
        FileDescriptor next(fd);
        const std::string at = walked == "." ? name : walked + "/" + name;
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) {
            walk.error = errno;
            return walk;
        }
        if (S_ISLNK(info.st_mode)) {
            // The link judged is the one read: both go through the descriptor
            // opened for it, whatever stands under its name by now.
            std::string target(4096, '\0');
            // An empty path on an O_PATH descriptor of a link reads that link itself. A
            // zero-length result is treated as ENOENT.
            const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
            if (length <= 0) {
                walk.error = length == 0 ? ENOENT : errno;
                return walk;
            }
            target.resize(static_cast<std::size_t>(length));
            struct stat folder {};
            // The protected-link rule is judged on the folder holding the link, which is still
            // `current`, because only `next` has been opened.
            if (::fstat(current.get(), &folder) != 0) {
                walk.error = errno;
                return walk;
            }
            if (!protectedLinkRuleFollows(info.st_uid, folder.st_mode, folder.st_uid)) {
                walk.error = EACCES;
                walk.foreign = {at, target, info.st_uid};
                return walk;
            }
            // The 41st link followed fails with ELOOP, since kMaxLinkHops is 40.
            if (++hops > kMaxLinkHops) {
                walk.error = ELOOP;
                return walk;
            }
            // An absolute target restarts at "/" and clears `walked`, so later names read "/x". A
            // relative target goes on from the folder holding the link.
            if (target.front() == '/') {
                current = openRoot();
                if (!current.valid()) {
                    walk.error = errno;
                    return walk;
                }
                walked.clear();
            }
            // Another user's link leads only to what that user owns: one
            // to this user's private file would hand it to them.
            if (info.st_uid != ::geteuid() && info.st_uid != 0)
                pending.push_back(Step{{}, true, ForeignLink{at, target, info.st_uid}});
            // The closing step was pushed before the target's names, so it pops only after they,
            // and any links inside them with their own closing steps, are walked.
            push(target);
            continue;
        }
        // A non-folder with names still to walk is ENOTDIR, unless only closing steps remain.
        // Those need nothing but an fstat of the file reached, as when a foreign link leads to a
        // file.
        if (!pending.empty() && !S_ISDIR(info.st_mode)) {
            // Only the check closing a link may follow a file.
            if (!std::all_of(pending.begin(), pending.end(), [](const Step& s) { return s.closesLink; })) {
                walk.error = ENOTDIR;
                return walk;
            }
        }
        // Move-assigning closes the previous folder's descriptor.
        current = std::move(next);
        walked = at;
    }
    walk.fd = std::move(current);
    return walk;
}

FileDescriptor openAlongTrustedLinks(const std::filesystem::path& path, int flags, ForeignLink& foreign) {
    LinkWalk walk = walkTrustedLinks(AT_FDCWD, path.string());
    // A failed walk with no error recorded is reported as ENOENT, so errno is never left
    // meaningless.
    if (!walk.fd.valid()) {
        foreign = std::move(walk.foreign);
        errno = walk.error != 0 ? walk.error : ENOENT;
        return FileDescriptor();
    }
    // The descriptor walked to is opened again for what the caller needs;
    // through /proc it is that very file, whatever its names are by now.
    const std::string self = "/proc/self/fd/" + std::to_string(walk.fd.get());
    // Opening the /proc magic link gives a fresh open of the file the O_PATH descriptor refers to,
    // with the caller's flags plus O_CLOEXEC. The walk's own descriptor is closed when `walk`
    // goes.
    return FileDescriptor(::open(self.c_str(), flags | O_CLOEXEC));
}

std::string foreignLinkProblem(const ForeignLink& link) {
    return link.at + " is a symbolic link to " + link.target + " owned by user id " + std::to_string(link.owner) +
           ", not by this user; remove it";
}

FileDescriptor openFolderAlongTrustedLinks(int startFd, const std::filesystem::path& path, bool createFolders) {
    LinkWalk walk = walkTrustedLinks(startFd, path.string(), createFolders);
    // A refused link is checked first, so it throws runtime_error rather than filesystem_error.
    if (!walk.foreign.at.empty()) throw std::runtime_error("Not written: " + foreignLinkProblem(walk.foreign));
    if (walk.fd.valid()) {
        // The O_PATH descriptor cannot be listed or written through, so "." is reopened for
        // reading. ENOTDIR here means the path ended at a non-folder.
        const int fd = ::openat(walk.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return FileDescriptor(fd);
        walk.error = errno;
    }
    throw std::filesystem::filesystem_error("Cannot open folder", path,
                                            std::error_code(walk.error, std::generic_category()));
}

OpenedFolder openFolderThroughOwnLink(int parentFd, const std::string& name) {
    OpenedFolder folder = openFolderIn(parentFd, name);
    // Only ELOOP from openFolderIn, meaning a link stands under the name, goes on. Success and
    // every other failure are returned as they are.
    if (folder.fd.valid() || folder.error != ELOOP) return folder;
    struct stat link {};
    // If the name is no longer a link when looked at again, the first result stands.
    if (::fstatat(parentFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) return folder;
    const std::string target = linkTargetIn(parentFd, name);
    // Another user's link is refused before anything is walked. The error stays ELOOP and
    // linkFollowed stays false, which openedFolderProblem reports as a refused link.
    if (!isTrustedLinkOwner(link.st_uid)) {
        folder.access = FolderAccess::OtherOwner;
        folder.owner = link.st_uid;
        folder.linkTarget = target;
        return folder;
    }
    // Every link on the way is judged as it is met; the one under `name` is
    // judged again there, so one swapped in since the look above counts too.
    LinkWalk walk = walkTrustedLinks(parentFd, name);
    OpenedFolder reached;
    if (!walk.foreign.at.empty()) {
        reached.access = FolderAccess::OtherOwner;
        reached.owner = walk.foreign.owner;
        reached.error = EACCES;
        // Walked from parentFd, the first name's `at` is just `name`. A match means the name
        // itself became another user's link, reported unfollowed like the case above.
        if (walk.foreign.at == name) {
            // The name itself is another user's link by now.
            reached.linkTarget = walk.foreign.target;
            return reached;
        }
        // A foreign link deeper in the way is kept as foreignHop and falls through, so linkTarget
        // and linkFollowed are still set below.
        reached.foreignHop = walk.foreign;
    } else if (!walk.fd.valid()) {
        reached.error = walk.error;
        reached.access = walk.error == ENOENT || walk.error == ENOTDIR ? FolderAccess::Missing
                                                                      : FolderAccess::NotAFolder;
    } else {
        // The walk ended at an O_PATH descriptor. Reopening "." makes a readable folder
        // descriptor, and ENOTDIR (a link to a file) counts as Missing.
        const int fd = ::openat(walk.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            reached = judgeOpenedFolder(fd);
        } else {
            reached.error = errno;
            reached.access = errno == ENOTDIR ? FolderAccess::Missing : FolderAccess::NotAFolder;
        }
    }
    // The target recorded is the one read before the walk, not whatever the walk read later.
    reached.linkTarget = target;
    reached.linkFollowed = true;
    return reached;
}

std::string openedFolderProblem(const std::filesystem::path& shown, const OpenedFolder& folder) {
    // The message is chosen by case. No link gives the plain access problem. An unfollowed link
    // gives the refusal. A foreign hop names that hop. Otherwise the plain problem is given with
    // the link's target shown.
    if (folder.linkTarget.empty()) return folderAccessProblem(shown, folder.access, folder.owner);
    if (!folder.linkFollowed)
        return shown.string() + " is a symbolic link to " + folder.linkTarget + " owned by user id " +
               std::to_string(folder.owner) + ", not by this user; remove it";
    if (!folder.foreignHop.at.empty()) {
        namespace fs = std::filesystem;
        // A hop of a relative link is named from the folder holding `shown`.
        ForeignLink hop = folder.foreignHop;
        // The walk started in shown's parent, so a relative hop is joined to it and normalized.
        // For example, shown "/home/u/proj/cache" with hop "../shared/x" reads "/home/u/shared/x".
        hop.at = (hop.at.front() == '/' ? fs::path(hop.at) : shown.parent_path() / hop.at).lexically_normal().string();
        return shown.string() + " (a link to " + folder.linkTarget + ") leads through " + hop.at +
               ", a symbolic link to " + hop.target + " owned by user id " + std::to_string(hop.owner) +
               ", not by this user; remove it";
    }
    return folderAccessProblem(shown.string() + " (a link to " + folder.linkTarget + ")", folder.access, folder.owner);
}

std::vector<FolderEntry> listFolder(int folderFd) {
    std::vector<FolderEntry> entries;
    if (folderFd < 0) return entries;
    // The listing owns and closes its own descriptor.
    const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return entries;
    DIR* folder = ::fdopendir(listFd);
    if (folder == nullptr) {
        ::close(listFd);
        return entries;
    }
    // A duplicate shares the position of the original, which an earlier
    // listing may have left at the end.
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Entries are statted through folderFd without following links, so a link is listed as
        // itself. An entry removed since readdir fails here and is skipped.
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({name, info.st_mode, info.st_uid, info.st_nlink, static_cast<std::uint64_t>(info.st_dev),
                           static_cast<std::uint64_t>(info.st_ino), modifiedTimeOf(info)});
    }
    ::closedir(folder);
    // readdir gives no particular order, so names are sorted by byte comparison to make listings
    // stable.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return entries;
}

bool isTrustedFile(mode_t mode, uid_t owner, nlink_t links) {
    // For example, mode 0100644 owned by this user with one link passes. 0100664 fails on group
    // write, and the same file with a second hard link fails on the count.
    return S_ISREG(mode) && owner == ::geteuid() && links == 1 && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string foreignFileReason(mode_t mode, uid_t owner, nlink_t links) {
    const std::string ownedBy = "owned by user id " + std::to_string(owner);
    // The checks run in this order, so only the first failing one is named. A file of this user
    // with one link and mode 0666 reads "writable by others", not group.
    if (!S_ISREG(mode)) return std::string(kindName(mode)) + " " + ownedBy + ", not a regular file";
    if (owner != ::geteuid()) return ownedBy + ", not by this user";
    if (links != 1) return "a file with " + std::to_string(links) + " hard links";
    if ((mode & S_IWOTH) != 0) return "writable by others";
    if ((mode & S_IWGRP) != 0) return "writable by its group";
    return {};
}

OwnedFile openOwnedFile(int folderFd, const std::string& name) {
    if (folderFd < 0 || !isPlainName(name)) {
        OwnedFile file;
        file.check = OwnedFileCheck::CannotOpen;
        file.error = folderFd < 0 ? EBADF : EINVAL;
        return file;
    }
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. O_NOCTTY keeps a terminal
    // from becoming the controlling one. O_NOFOLLOW makes a link fail with ELOOP.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // errno is captured before the FileDescriptor is built, and it is passed on only when the open
    // failed.
    const int openError = fd >= 0 ? 0 : errno;
    return judgeOwnedFile(folderFd, name, FileDescriptor(fd), openError);
}

OwnedFile judgeOwnedFile(int folderFd, const std::string& name, FileDescriptor opened, int openError) {
    OwnedFile file;
    struct stat info {};
    if (opened.valid()) {
        // The result owns the descriptor from here, so resetting it on a failed fstat closes it.
        file.fd = std::move(opened);
        if (::fstat(file.fd.get(), &info) != 0) {
            file.error = errno;
            file.check = OwnedFileCheck::CannotOpen;
            file.fd = FileDescriptor();
            return file;
        }
    } else {
        // Judged by what stands there (a link, a socket, a file of this user
        // that its rights keep closed), but never used.
        file.error = openError;
        // The name is checked again because this function is public and may get any name. A
        // non-plain one gives EINVAL without any stat.
        if (!isPlainName(name) || ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            file.error = isPlainName(name) ? errno : EINVAL;
            file.check = file.error == ENOENT || file.error == ENOTDIR ? OwnedFileCheck::Missing
                                                                       : OwnedFileCheck::CannotOpen;
            return file;
        }
    }
    // These fields come from the opened descriptor when there is one. Otherwise they come from the
    // status of what stands under the name.
    file.mode = info.st_mode;
    file.owner = info.st_uid;
    file.links = info.st_nlink;
    file.device = static_cast<std::uint64_t>(info.st_dev);
    file.inode = static_cast<std::uint64_t>(info.st_ino);
    file.modified = modifiedTimeOf(info);
    if (S_ISDIR(info.st_mode)) {
        file.check = OwnedFileCheck::Folder;
    } else if (!isTrustedFile(info.st_mode, info.st_uid, info.st_nlink)) {
        file.check = OwnedFileCheck::Foreign;
    } else {
        // An acceptable file that did not open, for instance one whose rights deny this user
        // reading, is CannotOpen and keeps openError.
        file.check = file.fd.valid() ? OwnedFileCheck::Ok : OwnedFileCheck::CannotOpen;
    }
    // Only Ok keeps a descriptor. A folder or foreign file that opened fine is closed here.
    if (file.check != OwnedFileCheck::Ok) file.fd = FileDescriptor();
    return file;
}

std::string readUpTo(int fd, std::size_t limit) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        // room is what may still be read before the limit. Once the text exceeds the limit the
        // loop stops.
        const std::size_t room = limit - std::min(limit, text.size());
        if (text.size() > limit) break;
        // Reads a full buffer while that stays within the limit, else room+1. For a limit of 10,
        // 11 bytes are asked, and getting all of them stops the loop at 11 bytes. For 100000,
        // 65536 bytes are read, then 34465. The result is at most limit+1 bytes.
        const std::size_t wanted = room >= sizeof buffer ? sizeof buffer : room + 1;
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

AtomicWriteResult writeFileAtomicIn(int folderFd, const std::string& name, std::string_view bytes) {
    if (folderFd < 0 || !isPlainName(name)) return AtomicWriteResult::CannotWrite;
    const std::string temporary = name + ".tmp";
    // One that an earlier, cut-off write left behind; the new one is made
    // afresh so that nothing already standing there is written through.
    ::unlinkat(folderFd, temporary.c_str(), 0);
    // O_CREAT with O_EXCL fails if anything, a link included, stands under the temporary name. The
    // file is always new. Its rights are 0600, narrowed by the umask.
    const int fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AtomicWriteResult::CannotWrite;
    bool written = writeAll(fd, bytes);
    // A failing close counts as a failed write too, so the file is removed rather than published.
    if (::close(fd) != 0) written = false;
    if (!written) {
        // A half-written file is never published.
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return AtomicWriteResult::CannotWrite;
    }
    // Renaming within one folder replaces `name` in one step, so readers see the old or the new
    // content, never part.
    if (::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0) return AtomicWriteResult::Ok;
    ::unlinkat(folderFd, name.c_str(), 0);
    if (::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0) return AtomicWriteResult::Ok;
    return AtomicWriteResult::CannotPublish;
}

bool removeIn(int folderFd, const std::string& name) {
    // unlinkat with flags 0 removes no folder: a folder under the name gives false, as does a bad
    // descriptor or name.
    return folderFd >= 0 && isPlainName(name) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

bool removeIfSame(int folderFd, const std::string& name, std::uint64_t device, std::uint64_t inode) {
    if (folderFd < 0 || !isPlainName(name)) return false;
    // Moved aside in one step, so that what is checked is what the name held
    // at that moment, and nothing put under the name after it can be removed.
    const std::string aside = name + ".removing";
    // If the name is missing or cannot be moved, nothing is removed and the result is false.
    if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) != 0) return false;
    struct stat info {};
    // The status is taken without following links, so a link is compared by its own device and
    // inode. Both must match for the removal.
    if (::fstatat(folderFd, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode)
        return ::unlinkat(folderFd, aside.c_str(), 0) == 0;
    // Another file: back under its name, unless a newer one took the name
    // meanwhile (then it stays aside rather than replace that one).
    ::renameat2(folderFd, aside.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE);
    return false;
}

} // namespace halvek
