// BC1, BC3 and BC5 blocks decoded into a thumbnail's box averages.
#include "engine/assets/import/BlockThumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/assets/import/ImageThumbnail.h"

namespace halvek {
namespace {

using Texels = std::array<std::array<std::uint8_t, 4>, 16>; // one block, rows first

// BC1 packs a 4 x 4 block into 8 bytes; BC3 and BC5 use 16.
std::uint32_t blockBytes(TextureCompression format) { return format == TextureCompression::BC1 ? 8 : 16; }

// Partial edge blocks round up: a 10 x 6 BC1 level takes 3 * 2 * 8 = 48 bytes.
std::uint64_t levelBytes(TextureCompression format, std::uint32_t width, std::uint32_t height) {
    return std::uint64_t{(width + 3) / 4} * ((height + 3) / 4) * blockBytes(format);
}

std::array<std::uint8_t, 4> expand565(unsigned c) {
    // Each field is widened by repeating its top bits below it, so 31 and 63 both become 255 and 0
    // stays 0.
    const unsigned r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
            static_cast<std::uint8_t>((b << 3) | (b >> 2)), 255};
}

// The colour half of a BC1 or BC3 block; BC1 has a three-colour mode with
// transparent black, BC3 always four colours.
void decodeColours(const std::uint8_t* block, bool threeColourMode, Texels& out) {
    // The endpoints are little-endian, and the mode is chosen by comparing these packed 565
    // values, not the expanded colours.
    const unsigned c0 = block[0] | (block[1] << 8);
    const unsigned c1 = block[2] | (block[3] << 8);
    std::array<std::array<std::uint8_t, 4>, 4> palette{expand565(c0), expand565(c1), {}, {}};
    for (int ch = 0; ch < 3; ++ch) {
        const int a = palette[0][ch], b = palette[1][ch];
        if (c0 > c1 || !threeColourMode) {
            // Integer thirds: with a = 255 and b = 0 the two inner colours get 170 and 85.
            palette[2][ch] = static_cast<std::uint8_t>((2 * a + b) / 3);
            palette[3][ch] = static_cast<std::uint8_t>((a + 2 * b) / 3);
        } else {
            // In three-colour mode the fourth entry keeps its zeroed RGB, and 812 gives it alpha
            // 0, making it transparent black.
            palette[2][ch] = static_cast<std::uint8_t>((a + b) / 2);
        }
    }
    palette[2][3] = 255;
    palette[3][3] = (c0 > c1 || !threeColourMode) ? 255 : 0;
    // The top byte is widened before its shift of 24, so the shift stays in an unsigned 32-bit
    // type. Each texel takes 2 bits, with texel 0 in the lowest.
    const std::uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t{block[7]} << 24);
    for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

// An eight-value block (BC3's alpha, BC5's red and green) into channel `ch`.
void decodeValues(const std::uint8_t* block, int ch, Texels& out) {
    const int a0 = block[0], a1 = block[1];
    std::array<int, 8> values{a0, a1, 0, 0, 0, 0, 0, 255};
    // With a0 > a1 there are six steps between the endpoints: a0 = 255 and a1 = 0 give (6 * 255) /
    // 7 = 218 for index 2. Otherwise there are four steps, and indices 6 and 7 are fixed at 0 and
    // 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        values[6] = 0;
    }
    std::uint64_t bits = 0;
    // 48 index bits, 3 per texel, texel 0 lowest.
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
    for (int i = 0; i < 16; ++i) out[i][ch] = static_cast<std::uint8_t>(values[(bits >> (3 * i)) & 7]);
}

void decodeBlock(TextureCompression format, const std::uint8_t* block, Texels& out) {
    switch (format) {
    case TextureCompression::BC1: decodeColours(block, true, out); break;
    case TextureCompression::BC3:
        // The alpha half comes first and the colour half at +8, always in four-colour mode;
        // decodeValues then overwrites the alpha of 255 that decodeColours set.
        decodeColours(block + 8, false, out);
        decodeValues(block, 3, out);
        break;
    default: { // BC5: red and green of a normal; blue is the normal's third axis
        decodeValues(block, 0, out);
        decodeValues(block + 8, 1, out);
        for (auto& texel : out) {
            // Maps 0..255 onto -1..1 and rebuilds the third axis of a unit normal, clamped to 0
            // when x and y reach past the unit circle: x = y = 0 gives z = 1 and blue 255.
            const float x = texel[0] / 127.5f - 1.0f, y = texel[1] / 127.5f - 1.0f;
            const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
            texel[2] = static_cast<std::uint8_t>(std::lround((z + 1.0f) * 127.5f));
            texel[3] = 255;
        }
        break;
    }
    }
}

} // namespace

bool blockThumbnail(const TextureAsset& asset, PixelBytes& out, std::uint32_t& outWidth, std::uint32_t& outHeight) {
    // Cleared first, so every false return leaves `out` empty; outWidth and outHeight are only
    // written on success.
    out.clear();
    const TextureCompression format = asset.compression;
    if (format != TextureCompression::BC1 && format != TextureCompression::BC3 && format != TextureCompression::BC5)
        return false;
    if (asset.width == 0 || asset.height == 0) return false;
    // The smallest level whose longer side still reaches a thumbnail's.
    std::uint32_t width = asset.width, height = asset.height;
    std::uint64_t offset = 0;
    // Steps down the mips while the next level's longer side is still at least
    // kImageThumbnailSide, adding each skipped level's size to the offset; with one mip, level 0
    // is used.
    for (std::uint32_t level = 1; level < asset.mipCount; ++level) {
        const std::uint32_t w = std::max(width / 2, 1u), h = std::max(height / 2, 1u);
        if (std::max(w, h) < kImageThumbnailSide) break;
        offset += levelBytes(format, width, height);
        width = w;
        height = h;
    }
    // Only the chosen level needs to lie within the data.
    if (offset + levelBytes(format, width, height) > asset.data.size()) return false;

    const std::uint32_t longer = std::max(width, height);
    // Scales the longer side to kImageThumbnailSide and the other by the same ratio, rounded down
    // but at least 1: a level four times as wide as it is high gives a thumbnail a quarter as high
    // as wide. Levels already small enough keep their size.
    outWidth = longer <= kImageThumbnailSide ? width : std::max<std::uint32_t>(1, std::uint64_t{width} * kImageThumbnailSide / longer);
    outHeight =
        longer <= kImageThumbnailSide ? height : std::max<std::uint32_t>(1, std::uint64_t{height} * kImageThumbnailSide / longer);
    struct Sum {
        std::uint32_t channel[4] = {};
        std::uint32_t count = 0;
    };
    std::vector<Sum> sums(std::size_t{outWidth} * outHeight);
    const std::uint8_t* data = asset.data.data() + offset;
    const std::uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    Texels texels{};
    for (std::uint32_t by = 0; by < blocksY; ++by) {
        for (std::uint32_t bx = 0; bx < blocksX; ++bx, data += blockBytes(format)) {
            decodeBlock(format, data, texels);
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                // Texels of partial edge blocks that lie past the level are skipped.
                if (x >= width || y >= height) continue;
                // Each texel falls in the cell at y * outHeight / height and x * outWidth / width;
                // since x < width and y < height, the index stays inside `sums`.
                Sum& sum = sums[std::size_t{std::uint64_t{y} * outHeight / height} * outWidth +
                                std::uint64_t{x} * outWidth / width];
                for (int c = 0; c < 4; ++c) sum.channel[c] += texels[i][c];
                ++sum.count;
            }
        }
    }
    out.resize(sums.size() * 4);
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // A floor of 1 keeps a cell no texel reached from dividing by zero; adding count / 2
        // rounds each mean to the nearest value.
        const std::uint32_t count = std::max<std::uint32_t>(sums[i].count, 1);
        for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<std::uint8_t>((sums[i].channel[c] + count / 2) / count);
    }
    return true;
}

} // namespace halvek
