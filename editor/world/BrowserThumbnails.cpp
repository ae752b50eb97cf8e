// Thumbnails decoded and shrunk on their own thread, uploaded on the main one.
#include "editor/world/BrowserThumbnails.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <malloc.h>

#include "editor/world/EditorGpuAssetCache.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/TextureImporter.h"
#include "platform/files/RegularFile.h"
#include "render/api/IRenderBackend.h"

namespace halvek {
namespace {

// True when the file's header tells a picture larger than a thumbnail; files
// it cannot read the header of (DDS, damaged ones) go the usual way.
bool largerThanThumbnail(const std::string& path) {
    std::string refusal;
    const StdioFile file = openRegularFileStream(path, refusal);
    if (!file) return false;
    const ImageFileClaim claim = claimOfImageFile(file.get());
    return claim.format != ImageFileFormat::Unknown && (claim.width > kThumbnailSide || claim.height > kThumbnailSide);
}

} // namespace

PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight) {
    const std::uint64_t longer = std::max(width, height);
    outWidth = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{width} * kThumbnailSide / longer));
    outHeight = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{height} * kThumbnailSide / longer));
    PixelBytes out(std::size_t{outWidth} * outHeight * 4);
    for (std::uint32_t y = 0; y < outHeight; ++y) {
        const std::uint64_t y0 = std::uint64_t{y} * height / outHeight;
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
            for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

DecodedThumbnail decodeThumbnail(const std::string& key) {
    DecodedThumbnail out;
    out.stamp = assetFileStamp(key);
    {
        TextureAsset full;
        try {
            PixelBytes storage;
            full = TextureImporter::load(key, false, storage);
        } catch (const std::exception& e) {
            out.error = e.what();
            return out;
        }
        std::uint32_t width = 0, height = 0;
        out.data.pixels = shrinkToThumbnail(full.data, full.width, full.height, width, height);
        out.data.width = static_cast<std::int32_t>(width);
        out.data.height = static_cast<std::int32_t>(height);
        out.data.mipLevels = 1;
        out.data.format = static_cast<std::uint8_t>(TextureCompression::None);
    } // the full decode is freed here
    // The decoder's growing buffers of up to 32 MiB live on the heap; hand
    // the pages they left back, or the browser keeps them as if in use.
    ::malloc_trim(0);
    return out;
}

// One thread decoding the queued files in turn, so at most one full decode
// is alive at a time.
struct ThumbnailWorker {
    struct Job {
        std::string key;
        std::uint64_t ticket = 0;
    };
    struct Done {
        std::string key;
        std::uint64_t ticket = 0;
        DecodedThumbnail thumbnail;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<Done> done;
    bool stopping = false;
    const ThumbnailDecode decode;
    std::thread thread; // last: it starts once the rest is ready

    explicit ThumbnailWorker(ThumbnailDecode run) : decode(std::move(run)), thread([this] { loop(); }) {}

    ~ThumbnailWorker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        thread.join();
    }

    void push(std::string key, std::uint64_t ticket) {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(Job{std::move(key), ticket});
        }
        wake.notify_one();
    }

    std::vector<Done> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(done, {});
    }

    template <typename Keep> void dropQueued(Keep keep) {
        const std::lock_guard lock(mutex);
        std::erase_if(queue, [&](const Job& job) { return !keep(job); });
    }

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            DecodedThumbnail thumbnail;
            try {
                thumbnail = decode(job.key);
            } catch (const std::exception& e) {
                thumbnail = DecodedThumbnail{};
                thumbnail.error = e.what();
            }
            const std::lock_guard lock(mutex);
            done.push_back(Done{std::move(job.key), job.ticket, std::move(thumbnail)});
        }
    }
};

bool BrowserThumbnails::wouldImport(EditorGpuAssetCache& cache, const std::string& path) {
    if (path.empty()) return false;
    if (generation != cache.generation) {
        handles.clear();
        generation = cache.generation;
    }
    const std::string& key = cache.key(path);
    return !handles.contains(key) && !decoding.contains(key) && cache.textureWouldImport(path);
}

std::uint32_t BrowserThumbnails::thumbnailFor(EditorGpuAssetCache& cache, const std::string& path) {
    if (path.empty()) return 0;
    if (generation != cache.generation) {
        handles.clear();
        generation = cache.generation;
    }
    const std::string key = cache.key(path);
    if (const auto it = cache.gpuTextures.find(key); it != cache.gpuTextures.end()) return it->second;
    if (const auto it = handles.find(key); it != handles.end()) return it->second;
    if (decoding.contains(key) || !cache.textureWouldImport(path)) return 0;
    if (!largerThanThumbnail(key)) return cache.gpuTextureForPath(path);

    if (!worker) worker = std::make_shared<ThumbnailWorker>(decode ? decode : ThumbnailDecode(decodeThumbnail));
    const std::uint64_t ticket = nextTicket++;
    decoding[key] = ticket;
    worker->push(key, ticket);
    return 0;
}

void BrowserThumbnails::collect(EditorGpuAssetCache& cache) {
    if (!worker) return;
    for (ThumbnailWorker::Done& done : worker->take()) {
        const auto asked = decoding.find(done.key);
        if (asked == decoding.end() || asked->second != done.ticket) continue; // no longer listed
        decoding.erase(asked);
        DecodedThumbnail& thumbnail = done.thumbnail;
        if (!thumbnail.error.empty()) {
            if (cache.statusText) *cache.statusText = thumbnail.error;
            cache.failedTextureImports[done.key] = AssetImportFailure{thumbnail.stamp, std::move(thumbnail.error)};
            continue;
        }
        cache.failedTextureImports.erase(done.key);
        const std::uint32_t handle = cache.backend ? cache.backend->uploadTexture(thumbnail.data) : 0;
        if (handle == 0) {
            cache.failedTextures.insert(done.key);
            continue;
        }
        ++cache.texturesUploaded;
        handles.insert_or_assign(done.key, handle);
    }
}

void BrowserThumbnails::keepOnly(const std::unordered_set<std::string>& listed) {
    std::erase_if(handles, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(decoding, [&](const auto& entry) { return !listed.contains(entry.first); });
    if (worker) worker->dropQueued([&](const ThumbnailWorker::Job& job) { return listed.contains(job.key); });
}

} // namespace halvek
