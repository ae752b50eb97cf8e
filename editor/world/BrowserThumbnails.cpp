// Thumbnails decoded, shrunk and uploaded, with the full decode freed at once.
#include "editor/world/BrowserThumbnails.h"

#include <algorithm>
#include <exception>

#include <malloc.h>

#include "editor/world/EditorGpuAssetCache.h"
#include "engine/assets/MeshData.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/core/RegularFile.h"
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

bool BrowserThumbnails::wouldImport(EditorGpuAssetCache& cache, const std::string& path) {
    if (path.empty()) return false;
    if (generation != cache.generation) {
        handles.clear();
        generation = cache.generation;
    }
    return !handles.contains(cache.key(path)) && cache.textureWouldImport(path);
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
    if (!cache.textureWouldImport(path)) return 0;
    if (!largerThanThumbnail(key)) return cache.gpuTextureForPath(path);

    TextureData data;
    {
        // The decode goes into the cache's kept block when it fits there; a
        // larger block is never kept for a thumbnail.
        const std::size_t kept = cache.decodeStorage.capacity();
        TextureAsset full;
        try {
            full = TextureImporter::load(key, false, cache.decodeStorage);
        } catch (const std::exception& e) {
            cache.failedTextureImports[key] = AssetImportFailure{assetFileStamp(key), e.what()};
            if (cache.statusText) *cache.statusText = e.what();
            return 0;
        }
        cache.failedTextureImports.erase(key);
        std::uint32_t width = 0, height = 0;
        data.pixels = shrinkToThumbnail(full.data, full.width, full.height, width, height);
        data.width = static_cast<std::int32_t>(width);
        data.height = static_cast<std::int32_t>(height);
        data.mipLevels = 1;
        data.format = static_cast<std::uint8_t>(TextureCompression::None);
        if (full.data.capacity() <= kept) cache.decodeStorage = std::move(full.data);
    } // the full decode is freed here, before the upload
    // The decoder's growing buffers of up to 32 MiB live on the heap; hand
    // the pages they left back, or the browser keeps them as if in use.
    ::malloc_trim(0);
    const std::uint32_t handle = cache.backend ? cache.backend->uploadTexture(data) : 0;
    if (handle == 0) {
        cache.failedTextures.insert(key);
        return 0;
    }
    ++cache.texturesUploaded;
    handles.emplace(key, handle);
    return handle;
}

} // namespace halvek
