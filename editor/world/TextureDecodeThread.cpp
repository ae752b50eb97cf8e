// Texture decoding in the import workers: the worker writes the levels
// behind the image, and the pixels it sealed are taken here.
#include "editor/world/TextureDecodeThread.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "editor/world/ImageDecodeInWorker.h"
#include "engine/assets/MappedPixels.h"

namespace halvek {

namespace {

// The largest texture whose pixels are read through here on arrival.
constexpr std::uint64_t kReadAheadMostBytes = std::uint64_t{8} << 20;

// Reads one byte of every cache line of `pixels`.
void readThrough(const MappedPixels& pixels) {
    const std::uint8_t* bytes = pixels.data();
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < pixels.size(); at += 64) sum += bytes[at];
    // Kept, so that the reads are made.
    [[maybe_unused]] const volatile std::uint64_t kept = sum;
}

} // namespace

DecodedTexture decodeTextureForUpload(ImportWorkers& workers, const std::string& key, const std::atomic<bool>& cancel,
                                      const std::function<void(const TextureData&)>& toldSize) {
    DecodedTexture out;
    out.key = key;
    std::function<void(const SealedDescription&)> sizeAhead;
    if (toldSize) {
        sizeAhead = [&toldSize](const SealedDescription& said) {
            TextureData size;
            size.width = static_cast<std::int32_t>(said.width);
            size.height = static_cast<std::int32_t>(said.height);
            size.format = static_cast<std::uint8_t>(said.format);
            size.mipLevels = said.mipLevels;
            toldSize(size);
        };
    }
    try {
        TextureAsset asset = decodeImageInWorker(workers, ImportJobKind::Texture, key, &cancel, sizeAhead);
        TextureData& data = out.data;
        data.width = static_cast<std::int32_t>(asset.width);
        data.height = static_cast<std::int32_t>(asset.height);
        data.format = static_cast<std::uint8_t>(asset.compression);
        data.mipLevels = asset.mipCount;
        data.pixels = std::move(asset.data);
        data.mapped = std::move(asset.mapped);
        // A small texture is read through once here, so that the frame's
        // copy of it to the GPU finds it in the cache rather than where the
        // worker's core left it; a large one goes a piece a frame and would
        // not stay there.
        if (data.mapped && data.mapped->size() <= kReadAheadMostBytes) readThrough(*data.mapped);
    } catch (const std::exception& e) {
        out.data = TextureData{};
        out.error = e.what();
        out.cancelled = imageDecodeWasCancelled(out.error);
        out.stamp = assetFileStamp(key);
#if defined(__GLIBC__)
        // A block freed for a decode that failed goes back to the system
        // rather than stay with this thread's heap. A decode that succeeded
        // freed nothing here: its pixels went on with `out`, and the time a
        // trim takes would only hold the texture back.
        ::malloc_trim(0);
#endif
    }
    return out;
}

} // namespace halvek
