// Thumbnails decoded and shrunk on their own thread, written into the
// backend's thumbnail pool on the main one.
#include "editor/world/BrowserThumbnails.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <malloc.h>

#include "editor/world/BlockThumbnail.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "editor/world/FileDecodeQueue.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/import/TextureImporter.h"
#include "render/api/IRenderBackend.h"

namespace halvek {

PixelBytes shrinkToThumbnail(const PixelBytes& pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t& outWidth, std::uint32_t& outHeight) {
    const std::uint64_t longer = std::max(width, height);
    if (longer <= kThumbnailSide) {
        outWidth = std::max<std::uint32_t>(width, 1);
        outHeight = std::max<std::uint32_t>(height, 1);
        const std::size_t bytes = std::min<std::size_t>(pixels.size(), std::size_t{width} * height * 4);
        return PixelBytes(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    }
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
    bool shrunk = false;
    {
        TextureAsset full;
        try {
            PixelBytes storage;
            full = TextureImporter::load(key, false, storage);
        } catch (const std::exception& e) {
            out.error = e.what();
            return out;
        }
        shrunk = std::max(full.width, full.height) > kThumbnailSide;
        std::uint32_t width = 0, height = 0;
        if (full.compression == TextureCompression::None) {
            out.data.pixels = shrinkToThumbnail(full.data, full.width, full.height, width, height);
        } else if (!blockThumbnail(full, out.data.pixels, width, height)) {
            return out; // a block format without a decoder here: no thumbnail
        }
        out.data.width = static_cast<std::int32_t>(width);
        out.data.height = static_cast<std::int32_t>(height);
        out.data.mipLevels = 1;
        out.data.format = static_cast<std::uint8_t>(TextureCompression::None);
    } // the full decode is freed here
    // The decoder's growing buffers of up to 32 MiB live on the heap; hand
    // the pages they left back, or the browser keeps them as if in use.
    if (shrunk) ::malloc_trim(0);
    return out;
}

// The thumbnails' decode queue: one file at a time, so at most one full
// decode is alive.
struct ThumbnailWorker : FileDecodeQueue<DecodedThumbnail> {
    using FileDecodeQueue::FileDecodeQueue;
};

bool BrowserThumbnails::upToDate(const std::string& key, MadeThumbnail& thumbnail) {
    if (thumbnail.checked) return true;
    if (assetFileStamp(key) != thumbnail.stamp) return false;
    thumbnail.checked = true;
    return true;
}

bool BrowserThumbnails::knownFailure(const std::string& key) const {
    const auto it = failures.find(key);
    return it != failures.end() && it->second.stamp == assetFileStamp(key);
}

bool BrowserThumbnails::outOfView(const MadeThumbnail& thumbnail) const {
    return thumbnail.lastShown + 1 < frame;
}

bool BrowserThumbnails::hasRoom() const {
    if (!freeSlots.empty() || slotsTaken < capacity) return true;
    return std::any_of(made.begin(), made.end(), [&](const auto& entry) { return outOfView(entry.second); });
}

bool BrowserThumbnails::takeSlot(std::uint32_t& slot) {
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
        return true;
    }
    if (slotsTaken < capacity) {
        slot = slotsTaken++;
        return true;
    }
    auto oldest = made.end();
    for (auto it = made.begin(); it != made.end(); ++it) {
        if (outOfView(it->second) && (oldest == made.end() || it->second.lastShown < oldest->second.lastShown))
            oldest = it;
    }
    if (oldest == made.end()) return false;
    slot = oldest->second.slot;
    made.erase(oldest);
    return true;
}

void BrowserThumbnails::ask(const std::string& key) {
    if (!worker) {
        // Thumbnail decodes take no cancel flag: one begun runs to its end.
        worker = std::make_shared<ThumbnailWorker>(
            [run = decode ? decode : ThumbnailDecode(decodeThumbnail)](const std::string& file,
                                                                       const std::atomic<bool>&) { return run(file); });
    }
    const std::uint64_t ticket = nextTicket++;
    decoding[key] = ticket;
    worker->push(key, ticket);
}

bool BrowserThumbnails::wouldImport(EditorGpuAssetCache& cache, const std::string& path) {
    if (path.empty() || !cache.backend) return false;
    const std::string& key = cache.key(path);
    if (cache.gpuTextures.contains(key) || decoding.contains(key)) return false;
    if (const auto it = made.find(key); it != made.end()) return !upToDate(key, it->second);
    return !knownFailure(key) && hasRoom();
}

ThumbnailImage BrowserThumbnails::thumbnailFor(EditorGpuAssetCache& cache, const std::string& path) {
    if (path.empty() || !cache.backend) return {};
    const std::string key = cache.key(path);
    if (const auto it = cache.gpuTextures.find(key); it != cache.gpuTextures.end()) {
        ThumbnailImage whole;
        whole.textureId = cache.backend->textureId(it->second);
        return whole;
    }
    if (const auto it = made.find(key); it != made.end()) {
        it->second.lastShown = frame;
        // A changed file is made again; its old picture shows meanwhile.
        if (!decoding.contains(key) && !upToDate(key, it->second)) ask(key);
        return cache.backend->thumbnailImage(it->second.slot);
    }
    if (decoding.contains(key) || knownFailure(key) || !hasRoom()) return {};
    ask(key);
    return {};
}

void BrowserThumbnails::collect(EditorGpuAssetCache& cache) {
    ++frame;
    if (!worker) return;
    for (ThumbnailWorker::Done& done : worker->take()) {
        const auto asked = decoding.find(done.key);
        if (asked == decoding.end() || asked->second != done.ticket) continue; // no longer listed
        decoding.erase(asked);
        DecodedThumbnail& thumbnail = done.result;
        const auto old = made.find(done.key);
        if (thumbnail.data.pixels.empty()) {
            // The file has no thumbnail now: an old one of it goes too.
            if (old != made.end()) {
                freeSlots.push_back(old->second.slot);
                made.erase(old);
            }
            if (!thumbnail.error.empty() && cache.statusText) *cache.statusText = thumbnail.error;
            failures[done.key] = AssetImportFailure{thumbnail.stamp, std::move(thumbnail.error)};
            continue;
        }
        failures.erase(done.key);
        MadeThumbnail entry;
        if (old != made.end()) {
            entry = old->second;
        } else if (!takeSlot(entry.slot)) {
            continue; // every place is in view: asked again when drawn later
        }
        if (!cache.backend || !cache.backend->writeThumbnail(entry.slot, thumbnail.data)) {
            if (old != made.end()) made.erase(old);
            freeSlots.push_back(entry.slot);
            failures[done.key] = AssetImportFailure{thumbnail.stamp, {}};
            continue;
        }
        entry.stamp = thumbnail.stamp;
        entry.checked = true;
        entry.lastShown = frame;
        made.insert_or_assign(done.key, entry);
    }
}

void BrowserThumbnails::keepOnly(const std::unordered_set<std::string>& listed) {
    for (auto it = made.begin(); it != made.end();) {
        if (listed.contains(it->first)) {
            it->second.checked = false;
            ++it;
        } else {
            freeSlots.push_back(it->second.slot);
            it = made.erase(it);
        }
    }
    std::erase_if(failures, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(decoding, [&](const auto& entry) { return !listed.contains(entry.first); });
    if (worker) worker->dropQueued([&](const ThumbnailWorker::Job& job) { return listed.contains(job.key); });
}

} // namespace halvek
