// The content browser's texture thumbnails. A texture no larger than a
// thumbnail is shown through the editor's texture cache as it is; a larger
// one is decoded, shrunk to at most kThumbnailSide pixels on its longer side
// and its full decode freed at once, so the browser keeps no more than its
// thumbnails whatever size the images under the asset folder have. Each
// thumbnail takes one texture of the backend's pool like any texture.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/assets/PixelBytes.h"

namespace halvek {

struct EditorGpuAssetCache;

// Longest side of a thumbnail in pixels (a tile draws 132 x 80).
inline constexpr std::uint32_t kThumbnailSide = 128;

// `pixels` (RGBA8, width x height) shrunk by averaging boxes of source
// pixels to fit kThumbnailSide on its longer side; outWidth and outHeight
// receive its size (at least 1 each).
PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight);

struct BrowserThumbnails {
    // Shrunk thumbnails by the texture cache's key.
    std::unordered_map<std::string, std::uint32_t> handles;
    std::uint64_t generation = 0; // the cache generation the handles belong to

    // True when thumbnailFor would read the file now.
    bool wouldImport(EditorGpuAssetCache& cache, const std::string& path);
    // The texture handle to draw for the path's tile; 0 when there is none
    // (a failed import is remembered in the cache as its textures' are).
    std::uint32_t thumbnailFor(EditorGpuAssetCache& cache, const std::string& path);
};

} // namespace halvek
