// Thumbnails of decoded images: every shape fits the thumbnail's side with at
// least one pixel across, made from the pixels there are; an image of none,
// or pixels shorter than its size, is refused rather than read past.
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/assets/import/ImageThumbnail.h"

namespace halvek {
namespace {

TEST(ImageThumbnail, EveryShapeFitsFromThePixelsItHas) {
    const struct {
        std::uint32_t width, height, thumbWidth, thumbHeight;
    } cases[] = {
        {1, 1, 1, 1}, {1, 9, 1, 9}, {300, 1, 128, 1}, {1, 300, 1, 128}, {300, 2, 128, 1}, {1000, 999, 128, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Exactly as long as the image, of one colour.
        PixelBytes pixels(std::size_t{c.width} * c.height * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 3] = 255;
        std::uint32_t w = 0, h = 0;
        const PixelBytes small = shrinkToThumbnail(pixels, c.width, c.height, w, h);
        EXPECT_EQ(w, c.thumbWidth);
        EXPECT_EQ(h, c.thumbHeight);
        ASSERT_EQ(small.size(), std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < small.size(); i += 4) {
            EXPECT_EQ(small[i], 200);
            EXPECT_EQ(small[i + 3], 255);
        }
    }
}

TEST(ImageThumbnail, AnImageWithoutItsPixelsIsRefused) {
    const struct {
        std::uint32_t width, height;
        std::size_t bytes;
    } cases[] = {{300, 0, 0}, {16, 0, 0}, {0, 300, 0}, {300, 2, 300 * 4}, {4, 4, 63}};
    for (const auto& c : cases) {
        const PixelBytes pixels(c.bytes);
        std::uint32_t w = 0, h = 0;
        EXPECT_THROW(shrinkToThumbnail(pixels, c.width, c.height, w, h), std::invalid_argument)
            << c.width << "x" << c.height << " in " << c.bytes << " bytes";
    }
}

} // namespace
} // namespace halvek
