// Texture decoding off the main thread: the importer with room for the mip
// chain, then the levels written behind the image in the same block.
#include "editor/world/TextureDecodeThread.h"

#include <exception>
#include <filesystem>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/assets/import/TextureImporter.h"
#include "render/resources/TextureMath.h"

namespace halvek {

DecodedTexture decodeTextureForUpload(const std::string& key, const std::atomic<bool>& cancel) {
    DecodedTexture out;
    out.key = key;
    const std::filesystem::path file(key);
    try {
        PixelBytes none;
        TextureAsset asset = TextureImporter::load(file, false, none, TextureDecodeControl{true, &cancel});
        TextureData& data = out.data;
        data.width = static_cast<std::int32_t>(asset.width);
        data.height = static_cast<std::int32_t>(asset.height);
        data.format = static_cast<std::uint8_t>(asset.compression);
        data.mipLevels = asset.mipCount;
        data.pixels = std::move(asset.data);
        if (asset.compression == TextureCompression::None) {
            // The levels go behind the image, into the room the decode left.
            const std::size_t base = data.pixels.size();
            data.pixels.resize(static_cast<std::size_t>(rgbaChainBytes(asset.width, asset.height)));
            writeMipLevels(data.pixels.data(), data.width, data.height, data.pixels.data() + base);
            data.mipLevels = mipLevelCount(data.width, data.height);
        }
    } catch (const std::exception& e) {
        out.data = TextureData{};
        out.error = e.what();
        out.stamp = assetFileStamp(file);
    }
#if defined(__GLIBC__)
    // The decoder's working blocks are freed by now; their pages go back to
    // the system rather than stay with this thread's heap.
    ::malloc_trim(0);
#endif
    return out;
}

} // namespace halvek
