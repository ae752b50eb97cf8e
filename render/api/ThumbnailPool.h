// The backend's thumbnail pool: small RGBA8 pictures for the editor's lists
// (the content browser's texture tiles), kept apart from the texture pool so
// that showing them never takes a texture slot a scene needs. The pool has a
// fixed number of places of kThumbnailSide x kThumbnailSide texels; the
// caller chooses the place of each picture and may write a new picture over
// an old one at any time.
#pragma once

#include <cstdint>

#include "engine/assets/import/ImageThumbnail.h"

namespace halvek {

// Longest side of a thumbnail in texels, as the import worker makes them.
inline constexpr std::uint32_t kThumbnailSide = kImageThumbnailSide;
// Places in the thumbnail pool.
inline constexpr std::uint32_t kThumbnailSlots = 1024;

// What the UI draws for a written place: the texture id of the image that
// holds it and the corners of its picture there. textureId 0: nothing.
struct ThumbnailImage {
    std::uint64_t textureId = 0;
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
};

} // namespace halvek
