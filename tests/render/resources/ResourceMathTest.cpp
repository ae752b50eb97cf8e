// Texture sizes, mip chains, the Halton sequence and the built-in geometry.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "render/resources/GeometryKit.h"
#include "render/resources/Halton.h"
#include "render/resources/TextureMath.h"

namespace halvek {
namespace {

// The count is floor(log2 of the longer side) + 1: 300x1 gives 9 because 256 <= 300 < 512, 3x5
// gives 3 and 1x1 gives 1.
TEST(TextureMath, MipLevelCounts) {
    struct Case { int w, h; std::uint32_t levels; };
    for (const Case c : {Case{1, 1, 1}, Case{2, 2, 2}, Case{256, 64, 9}, Case{300, 1, 9}, Case{1, 1024, 11}, Case{3, 5, 3}}) {
        EXPECT_EQ(mipLevelCount(c.w, c.h), c.levels) << c.w << "x" << c.h;
    }
}

// Formats 0 and 5 take 4 bytes a texel; 1 takes 8 bytes per 4x4 block and 2 to 4 take 16, with
// partial blocks rounded up. So 5x5 is 2x2 blocks, 9x4 in format 4 is 3 blocks or 48 bytes, and a
// zero side gives 0.
TEST(TextureMath, ByteSizesPerFormat) {
    struct Case { std::uint8_t format; int w, h; std::uint64_t bytes; };
    const Case cases[] = {
        {0, 4, 4, 64}, {5, 3, 2, 24}, {1, 5, 5, 32}, {1, 1, 1, 8}, {2, 5, 5, 64},
        {3, 8, 8, 64}, {4, 1, 1, 16}, {4, 9, 4, 48}, {0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textureByteSize(c.format, c.w, c.h), c.bytes) << int(c.format) << " " << c.w << "x" << c.h;
    }
    // 8x8 BC1 chain: 4 blocks, 1, 1, 1.
    EXPECT_EQ(textureChainByteSize(1, 8, 8, 4), 32u + 8u + 8u + 8u);
}

TEST(TextureMath, MipChainAveragesDownwardsDroppingRemainders) {
    TextureData t;
    t.width = 2;
    t.height = 2;
    t.pixels = {0, 10, 0, 255, 1, 10, 0, 255, 2, 10, 0, 255, 4, 11, 0, 255};
    std::uint32_t levels = 0;
    const auto out = generateMipChain(t, levels);
    EXPECT_EQ(levels, 2u);
    // The 16 input bytes stay first and the 1x1 level adds 4; each channel sum is divided with
    // truncation.
    ASSERT_EQ(out.size(), 20u);
    EXPECT_TRUE(std::equal(t.pixels.begin(), t.pixels.end(), out.begin()));
    EXPECT_EQ(out[16], 1);    // (0 + 1 + 2 + 4) / 4
    EXPECT_EQ(out[17], 10);   // 41 / 4
    EXPECT_EQ(out[19], 255);
}

TEST(TextureMath, MipChainRepeatsTheLastRowAndColumnOfOddSizes) {
    TextureData t;
    t.width = 3;
    t.height = 1;
    t.pixels = {8, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0};
    std::uint32_t levels = 0;
    const auto out = generateMipChain(t, levels);
    // Width 3 halves to 1, so level 1 reads only columns 0 and 1 and the third texel's 100 never
    // enters it.
    EXPECT_EQ(levels, 2u);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[12], 6);  // columns 0 and 1, the single row counted twice
}

TEST(TextureMath, MipChainKeepsExtraInputBytesAndRejectsShortInput) {
    TextureData t;
    t.width = 2;
    t.height = 1;
    t.pixels = {4, 4, 4, 4, 8, 8, 8, 8, 99, 99, 99, 99};
    std::uint32_t levels = 0;
    // Twelve bytes are given for a 2x1 base that needs eight: all twelve are copied, then the 1x1
    // level is built from the first eight, (4 + 8 + 4 + 8) / 4 = 6.
    const auto out = generateMipChain(t, levels);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[8], 99);  // the caller's own upper level comes first
    EXPECT_EQ(out[12], 6);  // the generated level follows

    // Seven bytes cannot hold the 2x1 base, so the result is empty and levels is reset to 0.
    t.pixels.resize(7);
    EXPECT_TRUE(generateMipChain(t, levels).empty());
    EXPECT_EQ(levels, 0u);
}

// Every texel of every level against the box rule on the level above it:
// sizes whose blocks all lie inside, sizes with a last column or row to
// repeat, one-texel-wide strips and dropped odd rows and columns.
TEST(TextureMath, MipChainFollowsTheBoxRuleOnEveryLevel) {
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {8, 8}, {5, 3}, {3, 5}, {1, 6}, {7, 1}, {6, 7}, {9, 4}};
    for (const auto& [width, height] : sizes) {
        TextureData t;
        t.width = width;
        t.height = height;
        t.pixels.resize(static_cast<std::size_t>(width) * height * 4);
        // Values below 251 that change from byte to byte, so every average mixes distinct inputs.
        for (std::size_t i = 0; i < t.pixels.size(); ++i) t.pixels[i] = static_cast<std::uint8_t>((i * 97 + 13) % 251);
        std::uint32_t levels = 0;
        const auto out = generateMipChain(t, levels);
        // The chain must be exactly the format 0 sizes of all levels, with nothing extra after the
        // last.
        ASSERT_EQ(out.size(), textureChainByteSize(0, width, height, levels)) << width << "x" << height;

        std::size_t above = 0;
        std::size_t offset = static_cast<std::size_t>(width) * height * 4;
        int aboveW = width;
        int aboveH = height;
        for (std::uint32_t level = 1; level < levels; ++level) {
            // Each level halves and rounds down, never under 1: 6x7 goes to 3x3, then 1x1.
            const int w = std::max(aboveW / 2, 1);
            const int h = std::max(aboveH / 2, 1);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 4; ++c) {
                        const auto texel = [&](int tx, int ty) {
                            // For x below aboveW / 2, 2x + 1 stays inside the row whenever aboveW
                            // is 2 or more, so these clamps only act on a level one texel wide or
                            // high, reading its single column or row twice.
                            tx = std::min(tx, aboveW - 1);
                            ty = std::min(ty, aboveH - 1);
                            return static_cast<unsigned>(out[above + (static_cast<std::size_t>(ty) * aboveW + tx) * 4 + c]);
                        };
                        const unsigned sum = texel(2 * x, 2 * y) + texel(2 * x + 1, 2 * y) + texel(2 * x, 2 * y + 1) +
                                             texel(2 * x + 1, 2 * y + 1);
                        ASSERT_EQ(out[offset + (static_cast<std::size_t>(y) * w + x) * 4 + c], sum / 4)
                            << width << "x" << height << " level " << level << " texel " << x << "," << y;
                    }
                }
            }
            above = offset;
            offset += static_cast<std::size_t>(w) * h * 4;
            aboveW = w;
            aboveH = h;
        }
    }
}

// Digits of the index in the base are mirrored after the point: 5 is 101 in base 2, giving 0.101 =
// 0.625, and 3 is 10 in base 3, giving 1/9; bases 0 and 1 give 0.
TEST(Halton, RadicalInverse) {
    struct Case { std::uint64_t index; std::uint32_t base; float value; };
    const Case cases[] = {
        {0, 2, 0.0f}, {1, 2, 0.5f}, {2, 2, 0.25f}, {3, 2, 0.75f}, {5, 2, 0.625f},
        {1, 3, 1.0f / 3.0f}, {2, 3, 2.0f / 3.0f}, {3, 3, 1.0f / 9.0f}, {4, 3, 4.0f / 9.0f},
        {7, 1, 0.0f}, {7, 0, 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(haltonSequence(c.index, c.base), c.value) << c.index << "/" << c.base;
}

TEST(GeometryKit, BoxThenCylinderWithTheirRanges) {
    std::vector<Vertex> v;
    GeometryKitRanges ranges;
    buildGeometryKitMeshes(v, ranges);
    // There are 36 box vertices, six faces of two triangles, then 240 for the cylinder, 20
    // segments of 12: six on the side and three on each cap.
    ASSERT_EQ(v.size(), 276u);
    EXPECT_EQ(ranges[0].firstVertex, 0u);
    EXPECT_EQ(ranges[0].vertexCount, 36u);
    EXPECT_EQ(ranges[1].firstVertex, 36u);
    EXPECT_EQ(ranges[1].vertexCount, 240u);
    EXPECT_EQ(builtinShapeRange(ranges, 0).vertexCount, 36u);
    // Shape 0 gives the box and shape 5 the cylinder's range.
    EXPECT_EQ(builtinShapeRange(ranges, 5).firstVertex, 36u);

    // +Z face: a, b, c, a, c, d.
    EXPECT_EQ(v[0].position, glm::vec3(-0.5f, -0.5f, 0.5f));
    EXPECT_EQ(v[1].uv, glm::vec2(1, 0));
    EXPECT_EQ(v[2].position, glm::vec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(v[5].position, glm::vec3(-0.5f, 0.5f, 0.5f));
    EXPECT_EQ(v[5].uv, glm::vec2(0, 1));
    // Each face has six vertices, so v[6] opens the second face, facing -Z, and v[30] the last,
    // facing -Y.
    EXPECT_EQ(v[6].normal, glm::vec3(0, 0, -1));
    EXPECT_EQ(v[30].normal, glm::vec3(0, -1, 0));

    // First cylinder segment: side, top cap centre, bottom cap.
    EXPECT_NEAR(v[36].position.x, 0.5f, 1e-6f);
    EXPECT_EQ(v[36].position.y, -0.5f);
    EXPECT_NEAR(v[36].normal.x, 1.0f, 1e-6f);
    EXPECT_EQ(v[42].position, glm::vec3(0.0f, 0.5f, 0.0f));
    EXPECT_EQ(v[42].uv, glm::vec2(0.5f, 0.5f));
    EXPECT_EQ(v[45].normal, glm::vec3(0, -1, 0));
    // v[46] lies one twentieth of a turn around the rim.
    EXPECT_NEAR(v[46].position.x, 0.5f * std::cos(6.2831853f / 20.0f), 1e-6f);

    // No vertex carries more than full weight on joint 0, every normal is unit length, and all fit
    // within y -0.5 to 0.5.
    for (const Vertex& vertex : v) {
        EXPECT_EQ(vertex.joints, glm::uvec4(0u));
        EXPECT_EQ(vertex.weights, glm::vec4(1, 0, 0, 0));
        EXPECT_NEAR(glm::length(vertex.normal), 1.0f, 1e-5f);
        EXPECT_LE(std::abs(vertex.position.y), 0.5f);
    }
}

} // namespace
} // namespace halvek
