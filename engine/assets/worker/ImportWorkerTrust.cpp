// The rights check of the import worker program and its folders.
#include "engine/assets/worker/ImportWorkerTrust.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/McpBridgeFolders.h"

namespace halvek {

namespace fs = std::filesystem;

namespace {

// The first folder from `file`'s own up to the root that others could
// rearrange; empty when none.
std::string chainProblem(const fs::path& file) {
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        struct stat info {};
        // A folder that is not there holds no program to start. A link is
        // judged by the folder holding it; where it leads is judged on the
        // path with every link resolved.
        if (::lstat(folder.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR)
            return folder.string() + " cannot be examined: " + std::strerror(errno);
        if (info.st_nlink != 0 && !S_ISLNK(info.st_mode)) {
            if (std::string problem = movableEntriesProblem(folder, info.st_mode, info.st_uid); !problem.empty())
                return problem;
        }
        if (folder == folder.root_path() || !folder.has_relative_path()) return {};
    }
}

} // namespace

std::string importWorkerTrustProblem(const fs::path& program) {
    std::error_code error;
    const fs::path given = fs::absolute(program, error).lexically_normal();
    if (error) return program.string() + " cannot be found";
    const fs::path real = fs::canonical(given, error);
    if (!error) {
        struct stat info {};
        if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return real.string() + " is not a regular file";
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            return real.string() + " belongs to user id " + std::to_string(info.st_uid) +
                   ", not to this user; remove it or chown it";
        if ((info.st_mode & S_IWOTH) != 0) return real.string() + " is writable by others; chmod o-w it";
        if ((info.st_mode & S_IWGRP) != 0) return real.string() + " is writable by its group; chmod g-w it";
        if (std::string problem = chainProblem(real); !problem.empty()) return problem;
    }
    // A program that is not there is for the start itself to report; no one
    // else can put one there once the folders on its path are trusted.
    return chainProblem(given);
}

} // namespace halvek
