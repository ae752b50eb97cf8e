// Folders that only their owner may change. Whoever can add, rename or delete
// files in a folder can feed a program that reads it and redirect what the
// program writes there, so folders that carry commands are made owner-only
// and one that others could change is not used.
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

namespace halvek {

enum class FolderAccess {
    OwnerOnly,       // owned by this process's user, writable by nobody else
    Missing,         // nothing there (or a folder on the way is missing)
    NotAFolder,      // something else stands at the path, or it cannot be queried
    OtherOwner,      // owned by another user
    GroupWritable,   // its group may write it
    OthersWritable,  // everybody may write it
};

// How far the folder at `path` can be trusted. A symbolic link is followed: it
// is the folder reached whose rights count, and only someone who can write the
// folder holding the link could have put it there.
FolderAccess folderAccess(const std::filesystem::path& path);

// The same judgement of a folder from its queried status (type and rights,
// owner), for example of an open descriptor.
FolderAccess folderAccessOf(mode_t mode, uid_t owner);

// Why the folder cannot be used and how to fix it, for example
// "<path> is writable by others; chmod 700 it". Empty for OwnerOnly and Missing.
std::string folderAccessProblem(const std::filesystem::path& path, FolderAccess access);

// The same with the folder's owner already known (it names the owner of an
// OtherOwner folder).
std::string folderAccessProblem(const std::filesystem::path& path, FolderAccess access, uid_t owner);

// Creates the folder (its parent must exist) with owner-only rights whatever
// the umask; whatever exists at the path already is left exactly as it is
// (a file there is for the caller's own use of the path to report). True when
// the folder was created here; throws std::filesystem::filesystem_error.
bool createOwnerOnlyFolder(const std::filesystem::path& path);

} // namespace halvek
