// The game's project file, "FWPROJECT 1" followed by key=value lines.
#pragma once

#include <map>
#include <string>

namespace halvek::cli {

// Where both the doctor and `project info` look, relative to the current folder.
inline constexpr const char* kProjectFilePath = "games/ferrowind/project.fwproj";

// Entries by key, in ascending byte order; the first occurrence of a key wins.
using ProjectFile = std::map<std::string, std::string>;

// Throws std::runtime_error "Cannot open project: " or "Invalid project header: "
// followed by the path.
ProjectFile loadProject(const std::string& path);

} // namespace halvek::cli
