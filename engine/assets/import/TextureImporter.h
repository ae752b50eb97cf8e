// Turns an image file into a TextureAsset: DDS block-compressed files by the
// engine's own reader, everything else decoded to RGBA8 by stb_image.
// Failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/assets/import/TextureAsset.h"

namespace halvek {

class TextureImporter {
public:
    static TextureAsset load(const std::filesystem::path& path, bool flipY);
    static TextureAsset loadDds(const std::filesystem::path& path, bool flipY);
    // The DDS reader on bytes already in memory; path only names the file in messages.
    static TextureAsset parseDds(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path);
};

// The whole file; throws "Asset open failed: " or "Asset empty: " with the path.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

} // namespace halvek
