// Owner-only folders: the rights check and the creation.
#include "platform/files/OwnerOnlyFolder.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace halvek {

FolderAccess folderAccess(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows a symbolic link. ENOENT or ENOTDIR means nothing, or no folder on the way, is
    // there; any other failure, such as EACCES on a parent, counts as NotAFolder because the path
    // cannot be judged.
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FolderAccess::Missing : FolderAccess::NotAFolder;
    return folderAccessOf(info.st_mode, info.st_uid);
}

// The checks run in a fixed order: kind, then owner against the effective user id, then others
// before group. A folder of this user with mode 0777 is OthersWritable, and one of another user is
// OtherOwner whatever its rights.
FolderAccess folderAccessOf(mode_t mode, uid_t owner) {
    if (!S_ISDIR(mode)) return FolderAccess::NotAFolder;
    if (owner != ::geteuid()) return FolderAccess::OtherOwner;
    if ((mode & S_IWOTH) != 0) return FolderAccess::OthersWritable;
    if ((mode & S_IWGRP) != 0) return FolderAccess::GroupWritable;
    return FolderAccess::OwnerOnly;
}

std::string folderAccessProblem(const std::filesystem::path& path, FolderAccess access) {
    // Only the OtherOwner message names an owner, so every other case passes the effective user
    // id, which goes unused.
    if (access != FolderAccess::OtherOwner) return folderAccessProblem(path, access, ::geteuid());
    struct stat info {};
    // The path is queried again. If that fails, the message leaves out the user id rather than
    // naming a wrong one.
    if (::stat(path.c_str(), &info) != 0)
        return path.string() + " belongs to another user, not to this user; remove it or chown it";
    return folderAccessProblem(path, access, info.st_uid);
}

std::string folderAccessProblem(const std::filesystem::path& path, FolderAccess access, uid_t owner) {
    const std::string name = path.string();
    switch (access) {
        case FolderAccess::OwnerOnly:
        case FolderAccess::Missing: return {};
        case FolderAccess::NotAFolder: return name + " is not a folder this user can use; remove it";
        case FolderAccess::OtherOwner:
            return name + " belongs to user id " + std::to_string(owner) + ", not to this user; remove it or chown it";
        case FolderAccess::GroupWritable: return name + " is writable by its group; chmod 700 it";
        case FolderAccess::OthersWritable: return name + " is writable by others; chmod 700 it";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

bool createOwnerOnlyFolder(const std::filesystem::path& path) {
    // Made with the final rights at once: a folder created under a loose
    // umask and tightened afterwards would be open for a moment.
    if (::mkdir(path.c_str(), S_IRWXU) != 0) {
        // errno is saved before the exception's strings are built, since that work may change it.
        const int error = errno;
        // An existing entry of any kind returns false and is not examined or changed.
        if (error == EEXIST) return false;
        throw std::filesystem::filesystem_error("cannot create folder", path,
                                                std::error_code(error, std::generic_category()));
    }
    // An umask that takes the owner's own rights away would leave a folder
    // the owner cannot use.
    if (::chmod(path.c_str(), S_IRWXU) != 0)
        throw std::filesystem::filesystem_error("cannot set the rights of", path,
                                                std::error_code(errno, std::generic_category()));
    return true;
}

} // namespace halvek
