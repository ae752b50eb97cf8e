// Reading a whole text file as it is on disk.
#pragma once

#include <filesystem>
#include <string>

namespace halvek {

// All bytes of the file, without line-end translation; empty when it cannot
// be opened.
std::string readTextFile(const std::filesystem::path& file);

} // namespace halvek
