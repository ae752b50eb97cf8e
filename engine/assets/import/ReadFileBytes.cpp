// Reads a whole file into memory for the binary asset readers.
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "engine/assets/import/TextureImporter.h"

namespace halvek {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    // A folder opens as a stream here but has no bytes to give.
    std::error_code ec;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || std::filesystem::is_directory(path, ec)) throw std::runtime_error("Asset open failed: " + path.string());
    const std::streamoff size = in.tellg();
    if (size < 1) throw std::runtime_error("Asset empty: " + path.string());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    return bytes;
}

} // namespace halvek
