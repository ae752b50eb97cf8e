// Thumbnails decoded and shrunk on their own thread, written into the
// backend's thumbnail pool on the main one.
#include "editor/world/BrowserThumbnails.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>


#include "editor/world/ImageDecodeInWorker.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "editor/world/FileDecodeQueue.h"
#include "engine/assets/MeshData.h"
#include "render/api/IRenderBackend.h"

namespace halvek {

DecodedThumbnail decodeThumbnail(ImportWorkers& workers, const std::string& key, const std::atomic<bool>* cancel) {
    DecodedThumbnail out;
    out.stamp = assetFileStamp(key);
    try {
        // Decoded and shrunk in the worker: only the thumbnail comes back.
        TextureAsset small = decodeImageInWorker(workers, ImportJobKind::Thumbnail, key, cancel);
        out.data.width = static_cast<std::int32_t>(small.width);
        out.data.height = static_cast<std::int32_t>(small.height);
        out.data.mipLevels = 1;
        out.data.format = static_cast<std::uint8_t>(TextureCompression::None);
        out.data.pixels = std::move(small.data);
    } catch (const std::exception& e) {
        // An empty reason: a block format without a thumbnail of its own.
        out.error = e.what();
        out.cancelled = imageDecodeWasCancelled(out.error);
    }
    return out;
}

// The thumbnails' decode queue: as many files at once as workers run.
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

bool BrowserThumbnails::outOfView(std::uint64_t lastShown) const { return lastShown + 1 < frame; }

bool BrowserThumbnails::hasRoom() const {
    if (!freeSlots.empty() || slotsTaken < capacity) return true;
    return std::any_of(made.begin(), made.end(), [&](const auto& entry) { return outOfView(entry.second.lastShown); });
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
        if (outOfView(it->second.lastShown) && (oldest == made.end() || it->second.lastShown < oldest->second.lastShown))
            oldest = it;
    }
    if (oldest == made.end()) return false;
    slot = oldest->second.slot;
    made.erase(oldest);
    return true;
}

void BrowserThumbnails::ask(EditorGpuAssetCache& cache, const std::string& key) {
    if (!worker) {
        // The cache, and its workers, outlive the browser's thumbnails; a
        // decode under way is cancelled when they go.
        ImportWorkers& workers = cache.imports;
        worker = std::make_shared<ThumbnailWorker>(
            [run = decode, &workers](const std::string& file, const std::atomic<bool>& cancel) {
                return run ? run(file) : decodeThumbnail(workers, file, &cancel);
            },
            importWorkersRunning());
    }
    const std::uint64_t ticket = nextTicket++;
    decoding[key] = PendingThumbnail{ticket, frame};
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
        if (const auto asked = decoding.find(key); asked != decoding.end()) {
            asked->second.lastShown = frame;
        } else if (!upToDate(key, it->second)) {
            ask(cache, key);
        }
        return cache.backend->thumbnailImage(it->second.slot);
    }
    if (const auto it = decoding.find(key); it != decoding.end()) {
        it->second.lastShown = frame;
        return {};
    }
    if (knownFailure(key) || !hasRoom()) return {};
    ask(cache, key);
    return {};
}

void BrowserThumbnails::collect(EditorGpuAssetCache& cache) {
    ++frame;
    if (!worker) return;
    // Decodes not begun for tiles the last frame did not draw leave the
    // queue: those in view go first. Asked again when drawn again.
    worker->dropQueued([&](const ThumbnailWorker::Job& job) {
        const auto asked = decoding.find(job.key);
        if (asked == decoding.end() || asked->second.ticket != job.ticket) return false;
        if (!outOfView(asked->second.lastShown)) return true;
        decoding.erase(asked);
        return false;
    });
    for (ThumbnailWorker::Done& done : worker->take()) {
        const auto asked = decoding.find(done.key);
        if (asked == decoding.end() || asked->second.ticket != done.ticket) continue; // no longer listed
        DecodedThumbnail& thumbnail = done.result;
        if (thumbnail.cancelled) {
            // Still asked for, so not stopped: another request's job was
            // ended under it. Decoded again.
            worker->push(done.key, done.ticket);
            continue;
        }
        decoding.erase(asked);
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
