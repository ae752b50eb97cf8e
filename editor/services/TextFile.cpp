// Whole-file reads.
#include "editor/services/TextFile.h"

#include <fstream>
#include <iterator>

namespace halvek {

// Binary mode keeps line ends as stored. A file that cannot be opened and an empty file both
// return an empty string.
std::string readTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace halvek
