// The threads that wait for the editor's texture files to be decoded. The
// frame asks for a texture and goes on drawing its material's placeholder;
// an import worker reads the file, decodes it and writes its mip levels
// (ImageDecodeInWorker.h), a thread here takes the pixels it sealed, and the
// frames from the one that finds the result on copy it to the GPU. Files are
// handed out in the order asked, as many at once as workers run, so a slow
// file holds no other. Stopping the threads cancels the decodes under way,
// which ends their workers, so closing the editor never waits for an image.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    // True when the decode was cancelled rather than refused: not remembered as a failure.
    bool cancelled = false;
};

// Has the image file `key` decoded by a worker of `workers` into TextureData
// with its whole mip chain (a DDS keeps the levels it stores); never throws.
// Stops, ending the worker, once `cancel` is set. `toldSize`, when given, is
// called with the texture's size (no pixels) as soon as the worker has read
// its header, while it still decodes.
DecodedTexture decodeTextureForUpload(ImportWorkers& workers, const std::string& key, const std::atomic<bool>& cancel,
                                      const std::function<void(const TextureData&)>& toldSize = {});

// Sizes of textures being decoded, as their workers said them ahead of the
// pixels: written by the decode threads, taken by the frame.
struct TextureSizesAhead {
    std::mutex mutex;
    std::vector<std::pair<std::string, TextureData>> said;  // under mutex

    void add(std::string key, TextureData size) {
        const std::lock_guard lock(mutex);
        said.emplace_back(std::move(key), std::move(size));
    }
    std::vector<std::pair<std::string, TextureData>> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(said, {});
    }
};

using TextureDecode = std::function<DecodedTexture(const std::string& key, const std::atomic<bool>& cancel)>;

// The texture files' decode queue; a result's key and ticket are written
// into it when the frame starts its upload.
struct TextureDecodeThread : FileDecodeQueue<DecodedTexture> {
    using FileDecodeQueue::FileDecodeQueue;
};

} // namespace halvek
