// Texture import: DDS by extension to the engine's reader, other images decoded
// by stb_image to RGBA8 with one mip level.
#include "engine/assets/import/TextureImporter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <stb_image.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/core/HugePages.h"

namespace halvek {

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY) {
    if (MeshImporter::lowerExtension(path) == ".dds") return loadDds(path, flipY);

    // The flip setting is process-wide in stb_image and stays for later decodes.
    stbi_set_flip_vertically_on_load(flipY ? 1 : 0);
    auto fail = [&](const char* reason) {
        return std::runtime_error("Image import failed: " + path.string() + " : " + (reason ? reason : "unknown"));
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw fail("can't fopen");
    int w = 0, h = 0, comp = 0;
    stbi_uc* pixels = stbi_load_from_file(file.get(), &w, &h, &comp, 4);
    if (!pixels) throw fail(stbi_failure_reason());
    std::unique_ptr<stbi_uc, void (*)(void*)> owned(pixels, &stbi_image_free);

    TextureAsset tex;
    tex.name = path.string();
    tex.width = static_cast<std::uint32_t>(w);
    tex.height = static_cast<std::uint32_t>(h);
    tex.channels = 4;
    tex.mipCount = 1;
    tex.compression = TextureCompression::None;
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u;
    // A fresh block the size of the image: huge pages before its first touch.
    tex.data.reserve(size);
    adviseHugePages(tex.data.data(), size);
    tex.data.assign(pixels, pixels + size);
    return tex;
}

} // namespace halvek
