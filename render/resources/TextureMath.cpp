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

bool isRgbaTextureFormat(std::uint8_t format) {
    return format == TextureFormatRgba8Srgb || format == TextureFormatRgba8Linear;
}

std::uint64_t textureByteSize(std::uint8_t format, std::int32_t width, std::int32_t height) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::uint64_t h = static_cast<std::uint64_t>(std::max(height, 0));
    if (isRgbaTextureFormat(format)) return w * h * 4;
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

namespace {
// One level from the one above it: each channel of each texel is the integer
// mean of the 2 x 2 block at twice its coordinates, the last row and column
// standing in for those past the edge.
void downsample(const std::uint8_t* src, std::size_t srcW, std::size_t srcH, std::uint8_t* dst, std::size_t w,
                std::size_t h) {
    // Columns whose block lies wholly inside the row need no clamp.
    const std::size_t inside = std::min(w, srcW / 2);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row0 = src + std::min(2 * y, srcH - 1) * srcW * 4;
        const std::uint8_t* row1 = src + std::min(2 * y + 1, srcH - 1) * srcW * 4;
        std::uint8_t* out = dst + y * w * 4;
        for (std::size_t x = 0; x < inside; ++x) {
            const std::uint8_t* top = row0 + x * 8;
            const std::uint8_t* bottom = row1 + x * 8;
            for (std::size_t c = 0; c < 4; ++c) {
                const unsigned sum = top[c] + top[c + 4] + bottom[c] + bottom[c + 4];
                out[x * 4 + c] = static_cast<std::uint8_t>(sum / 4);
            }
        }
        for (std::size_t x = inside; x < w; ++x) {
            const std::size_t x0 = std::min(2 * x, srcW - 1) * 4;
            const std::size_t x1 = std::min(2 * x + 1, srcW - 1) * 4;
            for (std::size_t c = 0; c < 4; ++c) {
                const unsigned sum = row0[x0 + c] + row0[x1 + c] + row1[x0 + c] + row1[x1 + c];
                out[x * 4 + c] = static_cast<std::uint8_t>(sum / 4);
            }
        }
    }
}
} // namespace

void writeMipLevels(const std::uint8_t* base, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    const std::uint32_t levels = mipLevelCount(width, height);
    const std::uint8_t* previous = base;
    std::size_t prevW = static_cast<std::size_t>(width);
    std::size_t prevH = static_cast<std::size_t>(height);
    for (std::uint32_t level = 1; level < levels; ++level) {
        const std::size_t w = std::max<std::size_t>(prevW / 2, 1);
        const std::size_t h = std::max<std::size_t>(prevH / 2, 1);
        downsample(previous, prevW, prevH, out, w, h);
        previous = out;
        out += w * h * 4;
        prevW = w;
        prevH = h;
    }
}

std::vector<std::uint8_t> generateMipChain(const TextureData& texture, std::uint32_t& levelCount) {
    levelCount = 0;
    if (texture.width < 1 || texture.height < 1) return {};
    const std::size_t baseBytes = static_cast<std::size_t>(texture.width) * static_cast<std::size_t>(texture.height) * 4;
    if (texture.pixels.size() < baseBytes) return {};

    levelCount = mipLevelCount(texture.width, texture.height);
    const auto tailBytes = static_cast<std::size_t>(
        textureChainByteSize(TextureFormatRgba8Srgb, texture.width, texture.height, levelCount) - baseBytes);
    std::vector<std::uint8_t> out;
    out.reserve(texture.pixels.size() + tailBytes);
    out.assign(texture.pixels.begin(), texture.pixels.end());
    out.resize(texture.pixels.size() + tailBytes);
    writeMipLevels(texture.pixels.data(), texture.width, texture.height, out.data() + texture.pixels.size());
    return out;
}

} // namespace halvek
