// The thumbnail of a block-compressed texture (BC1, BC3, BC5): one level of
// its mip chain, the smallest still at least kImageThumbnailSide on its longer
// side, is decoded one 4 x 4 block at a time straight into the box averages
// of the thumbnail, so the work follows that level's bytes and the memory
// the thumbnail's size, whatever size the texture has.
#pragma once

#include <cstdint>

#include "engine/assets/PixelBytes.h"
#include "engine/assets/import/TextureAsset.h"

namespace halvek {

// The RGBA8 thumbnail of `asset` in `out` (outWidth x outHeight, the sizes
// shrinkToThumbnail gives for the chosen level). False, with `out` empty,
// for a format it does not decode (BC7, RGBA) or a chain its data does not
// hold.
bool blockThumbnail(const TextureAsset& asset, PixelBytes& out, std::uint32_t& outWidth, std::uint32_t& outHeight);

} // namespace halvek
