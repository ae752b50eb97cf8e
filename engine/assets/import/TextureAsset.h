// An imported texture: decoded RGBA8 pixels or a block-compressed mip chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/assets/MappedPixels.h"
#include "engine/assets/PixelBytes.h"

namespace halvek {

enum class TextureCompression : std::uint8_t {
    None = 0, // RGBA8, 4 bytes per pixel
    BC1 = 1,
    BC3 = 2,
    BC5 = 3,
    BC7 = 4,
};

struct TextureAsset {
    std::string name;                 // source path
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 4;
    std::uint32_t mipCount = 1;
    TextureCompression compression = TextureCompression::None;
    // None: width x height x 4 bytes, first row first. BC formats: the whole
    // mip chain as stored in the file, top level first.
    PixelBytes data;
    // Set instead of `data` when the pixels were left where a worker wrote
    // them (a texture decoded for the GPU).
    std::shared_ptr<MappedPixels> mapped;
};

} // namespace halvek
