// The mip chain written behind an RGBA8 image: made for every shape from the
// pixels there are (each buffer below is exactly as long as it must be, so a
// read past it is the sanitizer's to see), and refused for an image of none.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assets/RgbaMipLevels.h"

namespace halvek {
namespace {

std::uint64_t chainTexels(std::uint32_t width, std::uint32_t height) {
    std::uint64_t texels = 0;
    for (std::uint32_t w = width, h = height;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
        texels += std::uint64_t{w} * h;
        if (w == 1 && h == 1) return texels;
    }
}

// One channel of every texel holds `values` in order (one texel a value);
// the others hold 0 and 255. Returns the red channel of every level below.
std::vector<std::uint8_t> levelsOf(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& values) {
    std::vector<std::uint8_t> base(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        base[i * 4] = values[i];
        base[i * 4 + 3] = 255;
    }
    const std::uint64_t below = chainTexels(width, height) - std::uint64_t{width} * height;
    std::vector<std::uint8_t> out(below * 4);
    writeRgbaMipLevels(base.data(), width, height, out.data());
    std::vector<std::uint8_t> red;
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i + 3], 255);
        red.push_back(out[i]);
    }
    return red;
}

TEST(RgbaMipLevels, EveryShapeAveragesThePixelsItHas) {
    const struct {
        std::uint32_t width, height;
        std::vector<std::uint8_t> values;
        std::vector<std::uint8_t> below;  // each level's red, top level first
    } cases[] = {
        {1, 1, {7}, {}},
        // One column: rows in pairs, the last one standing in past the edge.
        {1, 3, {10, 20, 90}, {15}},
        {1, 5, {0, 40, 80, 120, 200}, {20, 100, 60}},
        // One row, the same across.
        {3, 1, {10, 20, 90}, {15}},
        {5, 1, {0, 40, 80, 120, 200}, {20, 100, 60}},
        {2, 2, {0, 40, 80, 120}, {60}},
        // Odd sides: the last column of a 3-wide row is left out at level 1.
        {3, 2, {0, 40, 250, 80, 120, 250}, {60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(levelsOf(c.width, c.height, c.values), c.below);
    }
    // Long and thin: every level of one colour, and as many as the longer side has.
    for (const auto& [w, h] : {std::pair{1u, 1000u}, std::pair{1000u, 1u}, std::pair{2u, 999u}}) {
        const std::vector<std::uint8_t> red = levelsOf(w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 77));
        EXPECT_EQ(red, std::vector<std::uint8_t>(red.size(), 77)) << w << "x" << h;
        EXPECT_EQ(rgbaMipLevelCount(w, h), 10u) << w << "x" << h;
    }
}

TEST(RgbaMipLevels, AnImageOfNoPixelsIsRefused) {
    std::uint8_t out[64] = {};
    const std::uint8_t base[64] = {};
    for (const auto& [w, h] : {std::pair{16u, 0u}, std::pair{0u, 16u}, std::pair{0u, 0u}}) {
        EXPECT_THROW(writeRgbaMipLevels(base, w, h, out), std::invalid_argument) << w << "x" << h;
        EXPECT_THROW(downsampleRgba(base, w, h, out, 1, 1), std::invalid_argument) << w << "x" << h;
    }
}

} // namespace
} // namespace halvek
