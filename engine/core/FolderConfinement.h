// Keeping a write inside a folder: a target is judged by where it really
// leads, with every symbolic link on the way followed (also a dangling one,
// and one at the target itself), not by how its path reads.
#pragma once

#include <filesystem>

namespace halvek {

// The absolute path `path` leads to once every symbolic link in it is
// followed, link by link (relative links against the folder holding them);
// parts that do not exist are kept as written, "." and ".." are applied.
// Empty for a chain of links longer than the system's own limit (a loop).
std::filesystem::path followEveryLink(const std::filesystem::path& path);

// True when `path` lies strictly below `folder`, comparing whole components;
// both must already be absolute and free of links, "." and "..".
bool liesBelow(const std::filesystem::path& folder, const std::filesystem::path& path);

// Throws std::runtime_error ("Not written: <target> leads outside <folder>")
// unless the target, links followed, lies below the folder, links followed.
void requireTargetInside(const std::filesystem::path& folder, const std::filesystem::path& target);

} // namespace halvek
