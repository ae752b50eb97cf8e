// Texture sizes and mip-chain generation.
#include "render/resources/TextureMath.h"

#include <algorithm>

namespace halvek {

// Halves each side with integer division, floored at 1, until both are 1. For 5 x 3: 2 x 1, then 1
// x 1, so 3 levels. Sizes of 0 or less give 1.
std::uint32_t mipLevelCount(std::int32_t width, std::int32_t height) {
    std::uint32_t levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        ++levels;
    }
    return levels;
}

bool isRgbaTextureFormat(std::uint8_t format) {
    return format == TextureFormatRgba8Srgb || format == TextureFormatRgba8Linear;
}

// Negative sizes count as 0. RGBA then gives 0 bytes, but block formats still charge one block.
// For BC1 at 10 x 6: 3 x 2 blocks x 8 = 48 bytes.
std::uint64_t textureByteSize(std::uint8_t format, std::int32_t width, std::int32_t height) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(height, 0));
    if (isRgbaTextureFormat(format)) return w * h * 4;
    const std::uint64_t blocksX = std::max<std::uint64_t>((w + 3) / 4, 1);
    const std::uint64_t blocksY = std::max<std::uint64_t>((h + 3) / 4, 1);
    return blocksX * blocksY * (format == TextureFormatBc1 ? 8 : 16);
}

// Halves the same way as mipLevelCount; levels past 1 x 1 keep adding a 1 x 1 level's size.
std::uint64_t textureChainByteSize(std::uint8_t format, std::int32_t width, std::int32_t height,
                                   std::uint32_t levels) {
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        total += textureByteSize(format, width, height);
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    return total;
}

void writeMipLevels(const std::uint8_t* base, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    writeRgbaMipLevels(base, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), out);
}

std::vector<std::uint8_t> generateMipChain(const TextureData& texture, std::uint32_t& levelCount) {
    // Reset first, so every early return reports 0 levels.
    levelCount = 0;
    if (texture.width < 1 || texture.height < 1) return {};
    const std::size_t baseBytes = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4;
    const std::uint8_t* given = texture.bytes();
    const auto givenBytes = static_cast<std::size_t>(texture.byteCount());
    // Bytes beyond width x height x 4 are kept ahead of the generated levels, which are built only
    // from the first width x height x 4.
    if (givenBytes < baseBytes) return {};

    levelCount = mipLevelCount(texture.width, texture.height);
    const auto tailBytes = static_cast<std::size_t>(
        textureChainByteSize(TextureFormatRgba8Srgb, texture.width, texture.height, levelCount) - baseBytes);
    std::vector<std::uint8_t> out;
    // Reserving the full size first lets assign and resize work within one allocation.
    out.reserve(givenBytes + tailBytes);
    out.assign(given, given + givenBytes);
    out.resize(givenBytes + tailBytes);
    writeMipLevels(given, texture.width, texture.height, out.data() + givenBytes);
    return out;
}

} // namespace halvek
