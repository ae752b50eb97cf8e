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
    // As load, with the image decoded into `storage`'s block when it has room
    // for it: a caller importing one texture after another hands back the
    // data of the last one, so a new image of no greater size touches no
    // fresh memory. On success the asset's data takes that block over and
    // `storage` is left empty; an image too large for it goes into a block of
    // its own and `storage` keeps its block, emptied. After a failure
    // `storage` still has its block, never a grown one (its bytes mean
    // nothing then); DDS files leave it as it is.
    static TextureAsset load(const std::filesystem::path& path, bool flipY, PixelBytes& storage);
    static TextureAsset loadDds(const std::filesystem::path& path, bool flipY);
    // The DDS reader on bytes already in memory; path only names the file in messages.
    static TextureAsset parseDds(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path);
};

// The whole file; throws "Asset open failed: " or "Asset empty: " with the path.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

} // namespace halvek
