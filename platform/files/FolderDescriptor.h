// Working inside a folder through an open descriptor instead of by path. A
// folder is opened once, without following a link, and judged by what was
// opened; every listing, read, write, rename and removal afterwards is made
// relative to that descriptor, so whoever swaps the folder or a name on the
// way after the check changes nothing of what is read or written. Files read
// this way are opened without following a link and without blocking, and are
// used only when the opened descriptor is a regular file of this user that
// has no other name and that nobody else may write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/files/OwnerOnlyFolder.h"

namespace halvek {

// An open file descriptor, closed when the object goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Most symbolic links followed on one walk, as the system's own limit.
inline constexpr int kMaxLinkHops = 40;

// Whether a symbolic link owned by `owner` may be followed: one of this user's
// own, or the system's (root's), which nobody else can have placed.
bool isTrustedLinkOwner(uid_t owner);

// Another user's symbolic link met on a walk: where it stands (as walked),
// where it points and whose it is.
struct ForeignLink {
    std::string at;
    std::string target;
    uid_t owner = 0;
};

// Where a walk along trusted links ended.
struct LinkWalk {
    FileDescriptor fd;  // an O_PATH descriptor of what the path leads to, when reached
    int error = 0;      // why not: ENOENT, ENOTDIR, ELOOP (more than kMaxLinkHops links), EACCES
                        // (another user's link, see `foreign`), ...
    ForeignLink foreign;
};

// The system's protected-symlinks rule: a link in a folder that is both
// sticky and writable by everybody is followed only by the link's owner or
// when the folder's owner also owns the link; anywhere else it is followed.
bool protectedLinkRuleFollows(uid_t linkOwner, mode_t folderMode, uid_t folderOwner);

// Follows `path` from the open folder `startFd` (AT_FDCWD: the working
// folder; an absolute path starts at "/") one name at a time: each name is
// opened without following a link, its target read from that same
// descriptor, at most kMaxLinkHops in all. A link of this user is followed;
// another user's only where protectedLinkRuleFollows allows it, and then
// only when what it leads to (its last hop included) belongs to the link's
// owner too (root's links aside): a link to this user's own private file
// would otherwise show that file to whoever placed the link. A refused link
// ends the walk with EACCES and `foreign` set. With `createFolders` a
// missing name is made a folder (rights 0777 under the umask) and the walk
// goes on into it; never where another user's link leads.
LinkWalk walkTrustedLinks(int startFd, const std::string& path, bool createFolders = false);

// Opens the file at `path` (relative to the working folder) with the
// open(2) `flags` given (for reading; nothing is created), every link on the
// way judged as walkTrustedLinks judges it. When it cannot, the descriptor is
// not valid and errno says why: EACCES with `foreign` set for a refused link.
FileDescriptor openAlongTrustedLinks(const std::filesystem::path& path, int flags, ForeignLink& foreign);

// The message for a walk stopped at another user's link: "<at> is a symbolic
// link to <target> owned by user id <n>, not by this user; remove it".
std::string foreignLinkProblem(const ForeignLink& link);

// A folder as it was opened, and how far it can be trusted.
struct OpenedFolder {
    FileDescriptor fd;  // open when the folder could be opened, whatever its rights
    FolderAccess access = FolderAccess::Missing;
    uid_t owner = 0;  // its owner, when it could be queried
    int error = 0;    // why it could not be opened: ENOENT, ENOTDIR (a file), ELOOP (a link), ...
    // Set when the name was a symbolic link: where it points, and whether it
    // was followed (a link of this user) or refused (another user's link:
    // access OtherOwner, owner the link's owner, error ELOOP).
    std::string linkTarget;
    bool linkFollowed = false;
    // Set when the link was this user's but led on through another user's
    // link (access OtherOwner, error EACCES): that link.
    ForeignLink foreignHop;
};

// Opens the folder `path` for writing into it: reached from `startFd` as
// walkTrustedLinks does, missing folders created on the way when
// `createFolders`. Throws std::runtime_error naming a refused link ("Not
// written: <foreignLinkProblem>"), or std::filesystem::filesystem_error.
FileDescriptor openFolderAlongTrustedLinks(int startFd, const std::filesystem::path& path, bool createFolders);

// Opens the folder at `path`, links on the way followed: the starting point
// of a walk, such as a project root the user named.
OpenedFolder openFolder(const std::filesystem::path& path);

// Opens the folder `name` (one name, no separator) inside the open folder
// `parentFd` without following a link; a link there is NotAFolder (ELOOP).
OpenedFolder openFolderIn(int parentFd, const std::string& name);

// The same, but a symbolic link there is followed when the link itself
// belongs to this user, and so is every link it leads through, each judged
// as it is met (walkTrustedLinks); the folder reached is then judged on the
// opened descriptor like any other. Another user's link, there or further on,
// is refused, unfollowed.
OpenedFolder openFolderThroughOwnLink(int parentFd, const std::string& name);

// folderAccessProblem for a folder opened here, `shown` naming it; a refused
// link is named with where it points, for example "<shown> is a symbolic link
// to /elsewhere owned by user id 4321, not by this user; remove it"; a link
// further on as "<shown> (a link to /elsewhere) leads through <link>, a
// symbolic link to ... owned by user id 4321, not by this user; remove it".
std::string openedFolderProblem(const std::filesystem::path& shown, const OpenedFolder& folder);

// One entry of a folder, as found without following a link.
struct FolderEntry {
    std::string name;
    mode_t mode = 0;  // type and rights
    uid_t owner = 0;
    nlink_t links = 1;  // how many names the file has
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::filesystem::file_time_type modified{};
};

// The entries of the open folder, "." and ".." left out, in name order; one
// that vanishes while listed is left out. Nothing when the folder cannot be
// read. Never throws but for lack of memory.
std::vector<FolderEntry> listFolder(int folderFd);

// Whether a file of this type, owner and link count may be trusted: a regular
// file of this process's user, with no other name (through which whoever
// could write that name's folder, or the file once, could change it) and
// writable by neither its group nor others.
bool isTrustedFile(mode_t mode, uid_t owner, nlink_t links);

// Why a file found in a bridge folder must not be used, for example "owned by
// user id 4321, not by this user", "a FIFO owned by user id 0, not a regular
// file", "a file with 2 hard links" or "writable by others"; empty for a file
// that isTrustedFile accepts.
std::string foreignFileReason(mode_t mode, uid_t owner, nlink_t links);

enum class OwnedFileCheck {
    Ok,          // a regular file of this user, open for reading
    Missing,     // nothing under the name
    Folder,      // a folder under the name
    Foreign,     // a link, another user's file, a FIFO, a socket, a device, a file with
                 // more than one link or one that group or others may write
    CannotOpen,  // a regular file of this user that could not be opened
};

// A file opened for reading when it is one this user may trust.
struct OwnedFile {
    FileDescriptor fd;  // open only for Ok
    OwnedFileCheck check = OwnedFileCheck::Missing;
    mode_t mode = 0;
    uid_t owner = 0;
    nlink_t links = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::filesystem::file_time_type modified{};
    int error = 0;  // for Missing and CannotOpen
};

// Opens `name` in the open folder for reading without following a link and
// without blocking (a FIFO must not hang the caller), and judges the opened
// descriptor with judgeOwnedFile.
OwnedFile openOwnedFile(int folderFd, const std::string& name);

// The judgement of openOwnedFile on `opened`, the descriptor opened for
// `name` (kept only for Ok): what counts is the file opened, whatever the name
// refers to by now; only a file that isTrustedFile accepts is Ok. When the
// open failed (`opened` not valid, `openError` saying why), what stands under
// the name is judged, but never used.
OwnedFile judgeOwnedFile(int folderFd, const std::string& name, FileDescriptor opened, int openError);

// Reads the rest of the open file, at most `limit` bytes (one more is read so
// that the caller can see the file is larger). Throws std::system_error.
std::string readUpTo(int fd, std::size_t limit);

enum class AtomicWriteResult { Ok, CannotWrite, CannotPublish };

// Writes all of `bytes` to `fd`, going on after interrupted and partial
// writes; false on the first failed write (errno says why).
bool writeAll(int fd, std::string_view bytes);

// Writes `bytes` to "<name>.tmp" in the open folder, created afresh with the
// rights 0600 and never through a link (a stale one is removed first), and
// renames it over `name`. When that rename fails, `name` is removed and the
// rename tried once more; when that fails too the temporary file stays.
AtomicWriteResult writeFileAtomicIn(int folderFd, const std::string& name, std::string_view bytes);

// Removes the entry `name` (not a folder) of the open folder; true when it is
// gone.
bool removeIn(int folderFd, const std::string& name);

// Removes `name` only while it is still the file that was judged (same device
// and inode): the entry is first renamed to "<name>.removing" in one step and
// checked there, and put back when it is another file; true when it was
// removed. Whatever was put under the name meanwhile stays.
bool removeIfSame(int folderFd, const std::string& name, std::uint64_t device, std::uint64_t inode);

} // namespace halvek
