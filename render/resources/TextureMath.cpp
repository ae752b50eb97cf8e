// Texture sizes and mip-chain generation.
#include "render/resources/TextureMath.h"

#include <algorithm>

namespace halvek {

std::uint32_t mipLevelCount(std::int32_t width, std::int32_t height) {
    std::uint32_t levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        ++levels;
    }
    return levels;
}

std::uint64_t textureByteSize(std::uint8_t format, std::int32_t width, std::int32_t height) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(height, 0));
    if (format == TextureFormatRgba8Srgb || format == TextureFormatRgba8Linear) return w * h * 4;
    const std::uint64_t blocksX = std::max<std::uint64_t>((w + 3) / 4, 1);
    const std::uint64_t blocksY = std::max<std::uint64_t>((h + 3) / 4, 1);
    return blocksX * blocksY * (format == TextureFormatBc1 ? 8 : 16);
}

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

std::vector<std::uint8_t> generateMipChain(const TextureData& texture, std::uint32_t& levelCount) {
    levelCount = 0;
    if (texture.width < 1 || texture.height < 1) return {};
    const std::size_t baseBytes = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4;
    if (texture.pixels.size() < baseBytes) return {};

    levelCount = mipLevelCount(texture.width, texture.height);
    std::vector<std::uint8_t> out = texture.pixels;
    out.reserve(texture.pixels.size() + baseBytes / 3 + 4 * levelCount);

    std::vector<std::uint8_t> previous(texture.pixels.begin(), texture.pixels.begin() + static_cast<std::ptrdiff_t>(baseBytes));
    std::vector<std::uint8_t> next;
    std::size_t prevW = static_cast<std::size_t>(texture.width);
    std::size_t prevH = static_cast<std::size_t>(texture.height);
    for (std::uint32_t level = 1; level < levelCount; ++level) {
        const std::size_t w = std::max<std::size_t>(prevW / 2, 1);
        const std::size_t h = std::max<std::size_t>(prevH / 2, 1);
        next.assign(w * h * 4, 0);
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t y0 = std::min(2 * y, prevH - 1);
            const std::size_t y1 = std::min(2 * y + 1, prevH - 1);
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t x0 = std::min(2 * x, prevW - 1);
                const std::size_t x1 = std::min(2 * x + 1, prevW - 1);
                for (std::size_t c = 0; c < 4; ++c) {
                    const unsigned sum = previous[(y0 * prevW + x0) * 4 + c] + previous[(y0 * prevW + x1) * 4 + c] +
                                         previous[(y1 * prevW + x0) * 4 + c] + previous[(y1 * prevW + x1) * 4 + c];
                    next[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(sum / 4);
                }
            }
        }
        out.insert(out.end(), next.begin(), next.end());
        previous.swap(next);
        prevW = w;
        prevH = h;
    }
    return out;
}

} // namespace halvek
