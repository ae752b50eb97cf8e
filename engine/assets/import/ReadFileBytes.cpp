// Reads a whole file into memory for the binary asset readers.
#include <stdexcept>

#include "engine/assets/import/TextureImporter.h"
#include "platform/files/RegularFile.h"

namespace halvek {

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    std::string refusal;
    if (!readRegularFile(path, bytes, refusal))
        throw std::runtime_error("Asset open failed: " + path.string() + (refusal.empty() ? "" : ": " + refusal));
    if (bytes.empty()) throw std::runtime_error("Asset empty: " + path.string());
    return bytes;
}

} // namespace halvek
