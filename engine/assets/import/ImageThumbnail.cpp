// Thumbnails of decoded images.
#include "engine/assets/import/ImageThumbnail.h"

#include <algorithm>
#include <stdexcept>

#include "engine/assets/import/BlockThumbnail.h"

namespace halvek {

// Every output pixel averages a box of source pixels: the box's edges come from integer scaling of
// the output coordinate, so the boxes tile the source without gaps or overlap and each holds at
// least one pixel.
PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight) {
    // Every box below reads source pixels: there must be some, all of them.
    if (width == 0 || height == 0 || pixels.size() < std::uint64_t{width} * height * 4)
        throw std::invalid_argument("a thumbnail of an image without its pixels");
    const std::uint64_t longer = std::max(width, height);
    // A picture that already fits is returned unchanged, as a copy of just its first width x
    // height x 4 bytes; any trailing bytes in `pixels` are dropped.
    if (longer <= kImageThumbnailSide) {
        outWidth = std::max<std::uint32_t>(width, 1);
        outHeight = std::max<std::uint32_t>(height, 1);
        const std::size_t bytes = std::min<std::size_t>(pixels.size(), std::size_t{width} * height * 4);
        return PixelBytes(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    }
    // Each side is scaled by kImageThumbnailSide / longer, rounded down, with a floor of 1. For
    // example, 1000 x 300 gives 128 x 38, since 300 x 128 / 1000 = 38.4.
    outWidth = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{width} * kImageThumbnailSide / longer));
    outHeight = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{height} * kImageThumbnailSide / longer));
    PixelBytes out(std::size_t{outWidth} * outHeight * 4);
    for (std::uint32_t y = 0; y < outHeight; ++y) {
        const std::uint64_t y0 = std::uint64_t{y} * height / outHeight;
        // With height 300 and outHeight 38, row y = 0 spans source rows 0 up to 7 (exclusive),
        // since 300 / 38 rounds down to 7. The max keeps a box from being empty.
        const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{y + 1} * height / outHeight);
        for (std::uint32_t x = 0; x < outWidth; ++x) {
            const std::uint64_t x0 = std::uint64_t{x} * width / outWidth;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{x + 1} * width / outWidth);
            std::uint64_t sum[4] = {};
            for (std::uint64_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = pixels.data() + (sy * width + x0) * 4;
                for (std::uint64_t sx = x0; sx < x1; ++sx, row += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += row[c];
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* to = out.data() + (std::size_t{y} * outWidth + x) * 4;
            // Adding count / 2 before dividing rounds the average to the nearest value instead of
            // down.
            for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

// The reset keeps data from an earlier use out of the result. On false, width and height stay 0.
bool imageThumbnail(const TextureAsset& full, TextureAsset& thumbnail) {
    thumbnail = TextureAsset{};
    thumbnail.name = full.name;
    std::uint32_t width = 0, height = 0;
    if (full.compression == TextureCompression::None) {
        thumbnail.data = shrinkToThumbnail(full.data, full.width, full.height, width, height);
    } else if (!blockThumbnail(full, thumbnail.data, width, height)) {
        return false;
    }
    thumbnail.width = width;
    thumbnail.height = height;
    return true;
}

} // namespace halvek
