// The thread the editor's texture files are decoded on. The frame asks for a
// texture and goes on drawing its material's placeholder; this thread reads
// the file, decodes it and writes its mip levels, and the frames from the
// one that finds the result on copy it to the GPU. One file at a time, in
// the order asked, so at most one full decode is alive. Stopping it cancels
// the decode under way, which then ends within a few rows, so closing the
// editor never waits for a whole image.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "editor/world/EditorGpuAssetCache.h"
#include "editor/world/FileDecodeQueue.h"
#include "engine/assets/MeshData.h"

namespace halvek {

// One texture made ready for the backend off the main thread: its levels, or
// the importer's reason and the file as it was when it failed.
struct DecodedTexture {
    std::string key;
    std::uint64_t ticket = 0;
    TextureData data;
    std::string error;
    AssetFileStamp stamp;
};

// Reads the image file `key` into TextureData with its whole mip chain (a
// DDS keeps the levels it stores); never throws. Stops early once `cancel`
// is set.
DecodedTexture decodeTextureForUpload(const std::string& key, const std::atomic<bool>& cancel);

using TextureDecode = std::function<DecodedTexture(const std::string& key, const std::atomic<bool>& cancel)>;

// The texture files' decode queue; a result's key and ticket are written
// into it when the frame starts its upload.
struct TextureDecodeThread : FileDecodeQueue<DecodedTexture> {
    using FileDecodeQueue::FileDecodeQueue;
};

} // namespace halvek
