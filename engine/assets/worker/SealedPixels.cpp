// What both sides of sealed pixels agree on: a texture's bytes and pieces.
#include "engine/assets/worker/SealedPixels.h"

#include <algorithm>

#include "engine/assets/RgbaMipLevels.h"
#include "engine/assets/import/ImageFileBound.h"

namespace halvek {

std::uint32_t sealedPieceCount(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + kSealedPixelsPieceBytes - 1) / kSealedPixelsPieceBytes);
}

std::uint64_t sealedTextureBytes(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipLevels) {
    if (width == 0 || height == 0 || !withinLargestTexture(width, height)) return 0;
    if (mipLevels == 0 || mipLevels > rgbaMipLevelCount(width, height)) return 0;
    std::uint64_t blockBytes = 0;
    switch (format) {
        case TextureCompression::None: break;
        case TextureCompression::BC1: blockBytes = 8; break;
        case TextureCompression::BC3:
        case TextureCompression::BC5:
        case TextureCompression::BC7: blockBytes = 16; break;
        default: return 0;
    }
    std::uint64_t bytes = 0;
    std::uint64_t w = width, h = height;
    for (std::uint32_t level = 0; level < mipLevels; ++level) {
        bytes += blockBytes == 0 ? w * h * 4 : std::max<std::uint64_t>((w + 3) / 4, 1) * std::max<std::uint64_t>((h + 3) / 4, 1) * blockBytes;
        w = std::max<std::uint64_t>(w / 2, 1);
        h = std::max<std::uint64_t>(h / 2, 1);
    }
    return bytes;
}

} // namespace halvek
