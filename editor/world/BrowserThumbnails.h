// The content browser's texture thumbnails. Every texture file is decoded by
// an import worker and shrunk there to at most kThumbnailSide pixels on its
// longer side (ImageThumbnail.h); only the thumbnail comes back, taken by
// threads of the browser's own, as many files at once as workers run. So
// the frame never waits for a decode and the browser keeps no more than its
// thumbnails whatever size the images under the asset folder have.
// Finished thumbnails are written on the main thread into the backend's
// thumbnail pool, which is apart from its texture pool: browsing never takes
// a texture slot a scene needs. A thumbnail is made once per file and
// content: imports, sculpt strokes and rescans leave it as it is; after a
// rescan a file that changed on disk is made again into the place it had.
// When every place is taken, the thumbnail drawn longest ago gives up its
// place; one in view keeps it. Until its thumbnail is there a tile shows its placeholder; a
// texture the scene has on the GPU already is shown through that one.
// Only tiles in view wait for a decode: one scrolled out of view before its
// decode began leaves the queue and is asked again when it comes back, so
// the tiles the user looks at never wait behind the ones scrolled past.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "editor/world/EditorGpuAssetCache.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/PixelBytes.h"
#include "engine/assets/import/ImageThumbnail.h"
#include "render/api/ThumbnailPool.h"

namespace halvek {

// A thumbnail made off the main thread: its pixels, or the importer's reason,
// and the file as it was when it was read. No pixels and no reason: the file
// holds a BC7 texture, which has no thumbnail of its own.
struct DecodedThumbnail {
    TextureData data;
    std::string error;
    AssetFileStamp stamp;
    bool cancelled = false;  // neither made nor refused: asked again when drawn
};

// Has the image file `key` decoded and shrunk to a thumbnail by a worker of
// `workers`; never throws. Stops, ending the worker, once `cancel` (may be
// null) is set.
DecodedThumbnail decodeThumbnail(ImportWorkers& workers, const std::string& key, const std::atomic<bool>* cancel);

using ThumbnailDecode = std::function<DecodedThumbnail(const std::string& key)>;

struct ThumbnailWorker; // the decoding thread and its queues

// One thumbnail in the backend's pool: its place, the file as it was when it
// was made, and the last frame that drew it.
struct MadeThumbnail {
    std::uint32_t slot = 0;
    AssetFileStamp stamp;
    std::uint64_t lastShown = 0;
    bool checked = true; // false from a rescan until the file was compared with `stamp`
};

// A decode asked for and not collected yet: its ticket, and the last frame
// that drew its tile.
struct PendingThumbnail {
    std::uint64_t ticket = 0;
    std::uint64_t lastShown = 0;
};

struct BrowserThumbnails {
    // Thumbnails in the pool, by the texture cache's key.
    std::unordered_map<std::string, MadeThumbnail> made;
    // Places given back (their file left the list), taken before new ones.
    std::vector<std::uint32_t> freeSlots;
    std::uint32_t slotsTaken = 0; // places of the pool used so far, given back or not
    std::uint32_t capacity = kThumbnailSlots; // places this browser uses; tests set fewer
    std::uint64_t frame = 0; // counts collect calls, one per drawn browser
    // Files without a thumbnail of the unchanged file: the reason the decode
    // gave (empty for a block-compressed texture, or when the backend refused
    // the picture).
    std::unordered_map<std::string, AssetImportFailure> failures;
    // Decodes asked for and not collected yet, by key; a result whose ticket
    // is no longer here (its asset left the list) is thrown away.
    std::unordered_map<std::string, PendingThumbnail> decoding;
    std::uint64_t nextTicket = 1;
    // What the threads run for each file, decodeThumbnail with the cache's
    // workers when empty (tests hold it on a latch).
    ThumbnailDecode decode;
    std::shared_ptr<ThumbnailWorker> worker; // started at the first decode

    // True when thumbnailFor would ask for a decode now.
    bool wouldImport(EditorGpuAssetCache& cache, const std::string& path);
    // What to draw for the path's tile, marked as drawn this frame; textureId
    // 0 when there is nothing yet (and a decode is asked for unless one is
    // under way, the unchanged file failed, or no place could be had).
    ThumbnailImage thumbnailFor(EditorGpuAssetCache& cache, const std::string& path);
    // Starts the frame, drops the queued decodes whose tiles the last frame
    // did not draw, and writes the thumbnails finished since the last call
    // into the pool (main thread).
    void collect(EditorGpuAssetCache& cache);
    // After a rescan: forgets thumbnails, decodes and failures of every key
    // not in `listed`, giving their places back; the others are compared
    // with their files when next drawn.
    void keepOnly(const std::unordered_set<std::string>& listed);

private:
    // True when the thumbnail still shows its file; compares it once after a rescan.
    bool upToDate(const std::string& key, MadeThumbnail& thumbnail);
    // True when the unchanged file is known to have no thumbnail.
    bool knownFailure(const std::string& key) const;
    // True when a tile last drawn in frame `lastShown` was drawn neither in
    // this frame nor in the last.
    bool outOfView(std::uint64_t lastShown) const;
    // True when a new thumbnail would find a place now.
    bool hasRoom() const;
    // A place for a new thumbnail, taken from the one drawn longest ago when
    // the pool is full; false when every place is in view.
    bool takeSlot(std::uint32_t& slot);
    void ask(EditorGpuAssetCache& cache, const std::string& key);
};

} // namespace halvek
