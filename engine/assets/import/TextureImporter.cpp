// Texture import: DDS by extension to the engine's reader, other images decoded
// by stb_image to RGBA8 with one mip level, once the header's size is within
// the largest texture and the file has the bytes to fill it.
#include "engine/assets/import/TextureImporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <stb_image.h>

#include "engine/assets/import/HdrRowCheck.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/StbDecodeTarget.h"
#include "platform/files/RegularFile.h"

namespace halvek {

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY) {
    PixelBytes none;
    return load(path, flipY, none);
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY, PixelBytes& storage) {
    if (MeshImporter::lowerExtension(path) == ".dds") return loadDds(path, flipY);

    // Set for this thread alone: thumbnails decode on a thread of their own
    // while the main thread imports textures.
    stbi_set_flip_vertically_on_load_thread(flipY ? 1 : 0);
    auto fail = [&](const char* reason) {
        return std::runtime_error("Image import failed: " + path.string() + " : " + (reason ? reason : "unknown"));
    };
    // stb_image reads through the descriptor opened here, never past the
    // size the file had then.
    std::string refusal;
    std::uint64_t fileBytes = 0;
    const StdioFile file = openRegularFileStream(path, refusal, &fileBytes);
    if (!file) throw fail(refusal.empty() ? "can't fopen" : refusal.c_str());

    // A header may claim any size; the pixels it claims must fit the file's
    // bytes at the format's best compression, and the largest texture, before
    // memory is taken for them.
    const ImageFileClaim claim = claimOfImageFile(file.get());
    if (claim.format != ImageFileFormat::Unknown && fileBytes < claim.fewestBytes) {
        const std::string reason = std::string(imageFileFormatName(claim.format)) + " header claims " +
                                   std::to_string(claim.width) + "x" + std::to_string(claim.height) +
                                   " pixels, which need at least " + std::to_string(claim.fewestBytes) +
                                   " bytes; the file has " + std::to_string(fileBytes);
        throw fail(reason.c_str());
    }
    if (claim.format != ImageFileFormat::Unknown && !withinLargestTexture(claim.width, claim.height))
        throw fail(largestTextureRefusal(claim.format, claim.width, claim.height).c_str());
    if (claim.format == ImageFileFormat::Hdr) {
        const std::string problem = hdrRowProblem(file.get(), fileBytes, claim.dataOffset, claim.width, claim.height);
        if (!problem.empty()) throw fail(problem.c_str());
    }

    // The header tells the size of the result, which the decoder then writes
    // into the storage or a block grown for it (the decode reads the header
    // again). A failed decode frees the grown block with the target.
    int w = 0, h = 0, comp = 0;
    std::optional<StbDecodeTarget> target;
    if (stbi_info_from_file(file.get(), &w, &h, &comp) != 0 && w > 0 && h != 0) {
        // (A top-down BMP tells its height as a negative number.)
        const auto rows = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(h)));
        if (!withinLargestTexture(static_cast<std::uint64_t>(w), rows))
            throw fail(largestTextureRefusal(claim.format, static_cast<std::uint64_t>(w), rows).c_str());
        target.emplace(storage, static_cast<std::size_t>(w) * rows * 4u);
    }
    stbi_uc* pixels = stbi_load_from_file(file.get(), &w, &h, &comp, 4);
    if (!pixels) throw fail(stbi_failure_reason());
    const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4u;

    TextureAsset tex;
    if (target && target->holds(pixels)) {
        tex.data = target->take();
        tex.data.resize(size);  // the decode asked for this block as its result, so size fits in it
    } else {
        // Decoded elsewhere: copied into the storage's block when it has room.
        std::unique_ptr<stbi_uc, void (*)(void*)> owned(pixels, &stbi_image_free);
        if (storage.capacity() >= size) tex.data = std::move(storage);
        tex.data.resize(size);
        std::memcpy(tex.data.data(), pixels, size);
    }
    target.reset();
    storage.clear();

    tex.name = path.string();
    tex.width = static_cast<std::uint32_t>(w);
    tex.height = static_cast<std::uint32_t>(h);
    tex.channels = 4;
    tex.mipCount = 1;
    tex.compression = TextureCompression::None;
    return tex;
}

} // namespace halvek
