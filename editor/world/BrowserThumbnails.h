// The content browser's texture thumbnails. A texture no larger than a
// thumbnail is shown through the editor's texture cache as it is; a larger
// one is decoded on a thread of its own, one file at a time, shrunk to at
// most kThumbnailSide pixels on its longer side and its full decode freed at
// once, so the browser keeps no more than its thumbnails whatever size the
// images under the asset folder have, and the frame never waits for a
// decode. Finished thumbnails are uploaded on the main thread; until then the
// tile shows its placeholder. Each thumbnail takes one texture of the
// backend's pool like any texture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "editor/world/EditorGpuAssetCache.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/PixelBytes.h"

namespace halvek {

// Longest side of a thumbnail in pixels (a tile draws 132 x 80).
inline constexpr std::uint32_t kThumbnailSide = 128;

// `pixels` (RGBA8, width x height) shrunk by averaging boxes of source
// pixels to fit kThumbnailSide on its longer side; outWidth and outHeight
// receive its size (at least 1 each).
PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight);

// A thumbnail made off the main thread: its pixels, or the importer's reason
// and the file as it was when it failed.
struct DecodedThumbnail {
    TextureData data;
    std::string error;
    AssetFileStamp stamp;
};

// Reads the image file `key` and shrinks it to a thumbnail; never throws.
DecodedThumbnail decodeThumbnail(const std::string& key);

using ThumbnailDecode = std::function<DecodedThumbnail(const std::string& key)>;

struct ThumbnailWorker; // the decoding thread and its queues

struct BrowserThumbnails {
    // Shrunk thumbnails by the texture cache's key.
    std::unordered_map<std::string, std::uint32_t> handles;
    std::uint64_t generation = 0; // the cache generation the handles belong to
    // Decodes asked for and not collected yet, by key; a result whose ticket
    // is no longer here (its asset left the list) is thrown away.
    std::unordered_map<std::string, std::uint64_t> decoding;
    std::uint64_t nextTicket = 1;
    // What the thread runs for each file, decodeThumbnail when empty (tests
    // hold it on a latch).
    ThumbnailDecode decode;
    std::shared_ptr<ThumbnailWorker> worker; // started at the first large thumbnail

    // True when thumbnailFor would read the file or ask for a decode now.
    bool wouldImport(EditorGpuAssetCache& cache, const std::string& path);
    // The texture handle to draw for the path's tile; 0 when there is none yet
    // (a failed import is remembered in the cache as its textures' are).
    std::uint32_t thumbnailFor(EditorGpuAssetCache& cache, const std::string& path);
    // Uploads the thumbnails finished since the last call (main thread).
    void collect(EditorGpuAssetCache& cache);
    // Forgets thumbnails and decodes of every key not in `listed`.
    void keepOnly(const std::unordered_set<std::string>& listed);
};

} // namespace halvek
