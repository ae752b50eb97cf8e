// Working inside a folder through an open descriptor instead of by path. A
// folder is opened once, without following a link, and judged by what was
// opened; every listing, read, write, rename and removal afterwards is made
// relative to that descriptor, so whoever swaps the folder or a name on the
// way after the check changes nothing of what is read or written. Files read
// this way are opened without following a link and without blocking, and are
// used only when the opened descriptor is a regular file of this user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "engine/core/OwnerOnlyFolder.h"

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
    bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A folder as it was opened, and how far it can be trusted.
struct OpenedFolder {
    FileDescriptor fd;  // open when the folder could be opened, whatever its rights
    FolderAccess access = FolderAccess::Missing;
    uid_t owner = 0;  // its owner, when it could be queried
    int error = 0;    // why it could not be opened: ENOENT, ENOTDIR (a file), ELOOP (a link), ...
};

// Opens the folder at `path`, links on the way followed: the starting point
// of a walk, such as a project root the user named.
OpenedFolder openFolder(const std::filesystem::path& path);

// Opens the folder `name` (one name, no separator) inside the open folder
// `parentFd` without following a link; a link there is NotAFolder (ELOOP).
OpenedFolder openFolderIn(int parentFd, const std::string& name);

// folderAccessProblem for a folder opened here, `shown` naming it.
std::string openedFolderProblem(const std::filesystem::path& shown, const OpenedFolder& folder);

// One entry of a folder, as found without following a link.
struct FolderEntry {
    std::string name;
    mode_t mode = 0;  // type and rights
    uid_t owner = 0;
    std::uint64_t inode = 0;
    std::filesystem::file_time_type modified{};
};

// The entries of the open folder, "." and ".." left out, in name order; one
// that vanishes while listed is left out. Nothing when the folder cannot be
// read. Never throws but for lack of memory.
std::vector<FolderEntry> listFolder(int folderFd);

// Whether a file of this type and owner may be trusted: a regular file of
// this process's user.
bool isOwnRegularFile(mode_t mode, uid_t owner);

// Why a file found in a bridge folder must not be used, for example "owned by
// user id 4321, not by this user" or "a FIFO owned by user id 0, not a regular
// file"; empty for a regular file of this user.
std::string foreignFileReason(mode_t mode, uid_t owner);

enum class OwnedFileCheck {
    Ok,          // a regular file of this user, open for reading
    Missing,     // nothing under the name
    Folder,      // a folder under the name
    Foreign,     // a link, another user's file, a FIFO, a socket or a device
    CannotOpen,  // a regular file of this user that could not be opened
};

// A file opened for reading when it is one this user may trust.
struct OwnedFile {
    FileDescriptor fd;  // open only for Ok
    OwnedFileCheck check = OwnedFileCheck::Missing;
    mode_t mode = 0;
    uid_t owner = 0;
    std::uint64_t inode = 0;
    std::filesystem::file_time_type modified{};
    int error = 0;  // for Missing and CannotOpen
};

// Opens `name` in the open folder for reading without following a link and
// without blocking (a FIFO must not hang the caller), and judges the opened
// descriptor: only a regular file owned by this process's user is Ok.
OwnedFile openOwnedFile(int folderFd, const std::string& name);

// Reads the rest of the open file, at most `limit` bytes (one more is read so
// that the caller can see the file is larger). Throws std::system_error.
std::string readUpTo(int fd, std::size_t limit);

enum class AtomicWriteResult { Ok, CannotWrite, CannotPublish };

// Writes `bytes` to "<name>.tmp" in the open folder, created afresh with the
// rights 0600 and never through a link (a stale one is removed first), and
// renames it over `name`. When that rename fails, `name` is removed and the
// rename tried once more; when that fails too the temporary file stays.
AtomicWriteResult writeFileAtomicIn(int folderFd, const std::string& name, std::string_view bytes);

// Removes the entry `name` (not a folder) of the open folder; true when it is
// gone.
bool removeIn(int folderFd, const std::string& name);

} // namespace halvek
