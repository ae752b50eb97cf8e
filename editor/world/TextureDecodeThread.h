// The thread the editor's texture files are decoded on. The frame asks for a
// texture and goes on drawing its material's placeholder; this thread reads
// the file, decodes it and writes its mip levels, and the frames from the
// one that finds the result on copy it to the GPU. One file at a time, in
// the order asked, so at most one full decode is alive. Stopping it cancels
// the decode under way, which then ends within a few rows, so closing the
// editor never waits for a whole image.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "editor/world/EditorGpuAssetCache.h"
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

struct TextureDecodeThread {
    struct Job {
        std::string key;
        std::uint64_t ticket = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<DecodedTexture> done;
    bool stopping = false;
    std::atomic<bool> cancel{false};
    const TextureDecode decode;
    std::thread thread;  // last: it starts once the rest is ready

    explicit TextureDecodeThread(TextureDecode run);
    // Cancels the decode under way and drops the queue.
    ~TextureDecodeThread();
    TextureDecodeThread(const TextureDecodeThread&) = delete;
    TextureDecodeThread& operator=(const TextureDecodeThread&) = delete;

    void push(std::string key, std::uint64_t ticket);
    // The results finished since the last call.
    std::vector<DecodedTexture> take();
    // Results taken and not used yet: the next take() returns them first.
    void giveBack(std::vector<DecodedTexture> results);

private:
    void loop();
};

} // namespace halvek
