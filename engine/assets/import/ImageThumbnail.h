// The small picture of an image the content browser shows: the decoded
// image shrunk by averaging boxes of its pixels, or one level of a
// block-compressed chain decoded into the box averages (BlockThumbnail.h).
// Made where the image is decoded, so the full image never leaves there.
#pragma once

#include <cstdint>

#include "engine/assets/PixelBytes.h"
#include "engine/assets/import/TextureAsset.h"

namespace halvek {

// Longest side of a thumbnail in pixels.
inline constexpr std::uint32_t kImageThumbnailSide = 128;

// `pixels` (RGBA8, width x height) shrunk by averaging boxes of source
// pixels to fit kImageThumbnailSide on its longer side (a picture that fits
// already is kept as it is); outWidth and outHeight receive its size (at
// least 1 each). Throws std::invalid_argument for an image of no pixels or
// `pixels` shorter than its size.
PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight);

// The RGBA8 thumbnail of a decoded texture (one level); false for a block
// format without a decoder here (BC7), which has no thumbnail.
bool imageThumbnail(const TextureAsset& full, TextureAsset& thumbnail);

} // namespace halvek
