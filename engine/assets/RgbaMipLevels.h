// The mip levels of an RGBA8 image by a 2 x 2 box filter, shared by the
// import worker, which writes a texture's levels behind its pixels, and the
// renderer's own uploads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace halvek {

// One level from the one above it: each channel of each texel is the integer
// mean of the 2 x 2 block at twice its coordinates, the last row and column
// standing in for those past the edge. A level above of no pixels has no
// edge to stand in: it is refused rather than read around.
inline void downsampleRgba(const std::uint8_t* src, std::size_t srcW, std::size_t srcH, std::uint8_t* dst,
                           std::size_t w, std::size_t h) {
    if ((srcW == 0 || srcH == 0) && w != 0 && h != 0)
        throw std::invalid_argument("a mip level made from an image of no pixels");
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

// Levels of a full chain down to 1 x 1.
inline std::uint32_t rgbaMipLevelCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
    return levels;
}

// Levels 1 and up below the RGBA8 level `base` (width x height, both >= 1,
// else std::invalid_argument), written one after another into `out`; each
// from the level before it.
inline void writeRgbaMipLevels(const std::uint8_t* base, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
    if (width == 0 || height == 0) throw std::invalid_argument("mip levels of an image of no pixels");
    const std::uint32_t levels = rgbaMipLevelCount(width, height);
    const std::uint8_t* previous = base;
    std::size_t prevW = width;
    std::size_t prevH = height;
    for (std::uint32_t level = 1; level < levels; ++level) {
        const std::size_t w = std::max<std::size_t>(prevW / 2, 1);
        const std::size_t h = std::max<std::size_t>(prevH / 2, 1);
        downsampleRgba(previous, prevW, prevH, out, w, h);
        previous = out;
        out += w * h * 4;
        prevW = w;
        prevH = h;
    }
}

} // namespace halvek
