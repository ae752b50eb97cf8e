// Texture import: DDS by extension to the engine's reader, PNG and HDR rows
// by the engine's row readers, other images decoded by stb_image to RGBA8
// with one mip level, once the header's size is within the largest texture and the
// file has the bytes to fill it.
#include "engine/assets/import/TextureImporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <stb_image.h>

#include "engine/assets/import/HdrImageReader.h"
#include "engine/assets/import/HdrRowCheck.h"
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/PngRowReader.h"
#include "engine/assets/import/StbDecodeTarget.h"
#include "platform/files/RegularFile.h"

namespace halvek {

namespace {

// stb_image reads through these from the stream, and finds its end early
// once the decode is cancelled, so that it stops soon.
struct CancellableStream {
    std::FILE* file = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

int streamRead(void* user, char* into, int size) {
    auto* stream = static_cast<CancellableStream*>(user);
    if (stream->cancelled()) return 0;
    return static_cast<int>(std::fread(into, 1, static_cast<std::size_t>(size), stream->file));
}

void streamSkip(void* user, int n) {
    auto* stream = static_cast<CancellableStream*>(user);
    std::fseek(stream->file, n, SEEK_CUR);
}

int streamEof(void* user) {
    auto* stream = static_cast<CancellableStream*>(user);
    return stream->cancelled() || std::feof(stream->file) != 0;
}

// Widens `count` pixels of `channels` bytes at the start of `pixels` to RGBA8
// in place, as stb_image converts them: grey to three equal channels, and
// full alpha where there was none. From the last pixel back, so that no
// pixel is overwritten before it is read.
void widenToRgba8(std::uint8_t* pixels, std::size_t count, int channels) {
    if (channels == 4) return;
    for (std::size_t i = count; i-- > 0;) {
        const std::uint8_t* in = pixels + i * static_cast<std::size_t>(channels);
        std::uint8_t px[4];
        switch (channels) {
            case 1: px[0] = px[1] = px[2] = in[0]; px[3] = 255; break;
            case 2: px[0] = px[1] = px[2] = in[0]; px[3] = in[1]; break;
            default: px[0] = in[0]; px[1] = in[1]; px[2] = in[2]; px[3] = 255; break;
        }
        std::memcpy(pixels + i * 4, px, 4);
    }
}

} // namespace

std::uint64_t rgbaChainBytes(std::uint64_t width, std::uint64_t height) {
    std::uint64_t bytes = 0;
    for (;;) {
        bytes += width * height * 4;
        if (width == 1 && height == 1) return bytes;
        width = std::max<std::uint64_t>(width / 2, 1);
        height = std::max<std::uint64_t>(height / 2, 1);
    }
}

namespace {

// Opens an image file and judges its header: the claim when the file can
// hold it and it is within the largest texture. stb_image reads through the
// descriptor opened here, never past the size the file had then.
ImageFileClaim judgedClaim(const std::filesystem::path& path, StdioFile& file, std::uint64_t& fileBytes) {
    auto fail = [&](const std::string& reason) {
        return std::runtime_error("Image import failed: " + path.string() + " : " + reason);
    };
    std::string refusal;
    file = openRegularFileStream(path, refusal, &fileBytes);
    if (!file) throw fail(refusal.empty() ? "can't fopen" : refusal);
    const ImageFileClaim claim = claimOfImageFile(file.get());
    if (claim.format != ImageFileFormat::Unknown && fileBytes < claim.fewestBytes)
        throw fail(std::string(imageFileFormatName(claim.format)) + " header claims " + std::to_string(claim.width) +
                   "x" + std::to_string(claim.height) + " pixels, which need at least " +
                   std::to_string(claim.fewestBytes) + " bytes; the file has " + std::to_string(fileBytes));
    if (claim.format != ImageFileFormat::Unknown && !withinLargestTexture(claim.width, claim.height))
        throw fail(largestTextureRefusal(claim.format, claim.width, claim.height));
    if (const std::string refusal = decodeMemoryRefusal(claim, rgbaChainBytes(claim.width, claim.height)); !refusal.empty()) throw fail(refusal);
    return claim;
}

} // namespace

TextureAsset TextureImporter::readHeader(const std::filesystem::path& path) {
    if (MeshImporter::lowerExtension(path) == ".dds") return readDdsHeader(path);
    StdioFile file;
    std::uint64_t fileBytes = 0;
    const ImageFileClaim claim = judgedClaim(path, file, fileBytes);
    if (claim.format == ImageFileFormat::Unknown)
        throw std::runtime_error("Image import failed: " + path.string() + " : unknown image type");
    TextureAsset tex;
    tex.name = path.string();
    tex.width = claim.width;
    tex.height = claim.height;
    return tex;
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY) {
    PixelBytes none;
    return load(path, flipY, none);
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY, PixelBytes& storage) {
    return load(path, flipY, storage, TextureDecodeControl{});
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY, PixelBytes& callerStorage,
                                   const TextureDecodeControl& control) {
    if (MeshImporter::lowerExtension(path) == ".dds") return loadDds(path, flipY);

    // Set for this thread alone: thumbnails decode on a thread of their own
    // while the main thread imports textures.
    stbi_set_flip_vertically_on_load_thread(flipY ? 1 : 0);
    auto fail = [&](const char* reason) {
        return std::runtime_error("Image import failed: " + path.string() + " : " + (reason ? reason : "unknown"));
    };
    // A header may claim any size; the pixels it claims must fit the file's
    // bytes at the format's best compression, and the largest texture, before
    // memory is taken for them.
    StdioFile file;
    std::uint64_t fileBytes = 0;
    const ImageFileClaim claim = judgedClaim(path, file, fileBytes);
    if (claim.format == ImageFileFormat::Hdr) {
        const std::string problem = hdrRowProblem(file.get(), fileBytes, claim.dataOffset, claim.width, claim.height);
        if (!problem.empty()) throw fail(problem.c_str());
    }

    // With room for the mip chain, a caller's block too small for it stays
    // as it is and the decode goes into a block reserved for the chain
    // (reserved, not written: only what the decode writes costs memory).
    PixelBytes room;
    PixelBytes* chosen = &callerStorage;
    if (control.roomForMips && claim.format != ImageFileFormat::Unknown) {
        const std::uint64_t chain = rgbaChainBytes(claim.width, claim.height);
        if (callerStorage.capacity() < chain) {
            room.reserve(static_cast<std::size_t>(chain));
            chosen = &room;
        }
    }
    PixelBytes& storage = *chosen;

    TextureAsset tex;
    tex.name = path.string();
    tex.channels = 4;
    tex.mipCount = 1;
    tex.compression = TextureCompression::None;
    // PNG and HDR rows are read straight into RGBA8, a row at a time.
    if (claim.format == ImageFileFormat::Hdr || claim.format == ImageFileFormat::Png) {
        // A failure leaves the caller's block as it was.
        const bool borrowed = storage.capacity() >= std::uint64_t{claim.width} * claim.height * 4;
        PixelBytes pixels = borrowed ? std::move(storage) : PixelBytes();
        std::string problem;
        bool handled = true;
        std::uint32_t width = claim.width, height = claim.height;
        if (claim.format == ImageFileFormat::Hdr) {
            problem = readHdrPixels(file.get(), claim.dataOffset, width, height, flipY, pixels, control.cancel);
        } else {
            const PngReadResult png = readPngRows(file.get(), flipY, pixels, control.cancel);
            handled = png.handled;
            problem = png.error;
            width = png.width;
            height = png.height;
        }
        if (handled && problem.empty()) {
            tex.data = std::move(pixels);
            callerStorage.clear();
            tex.width = width;
            tex.height = height;
            return tex;
        }
        if (borrowed) {
            storage = std::move(pixels);
            storage.clear();
        }
        if (handled) throw fail(problem.c_str());
        std::fseek(file.get(), 0, SEEK_SET);  // left to stb_image
    }

    // The header tells the size of the result, which the decoder then writes
    // into the storage or a block grown for it (the decode reads the header
    // again). It decodes in the file's own channel count, and the pixels are
    // widened to RGBA8 in the same block, so no second image is made. A
    // failed decode frees the grown block with the target.
    int w = 0, h = 0, comp = 0;
    std::optional<StbDecodeTarget> target;
    if (stbi_info_from_file(file.get(), &w, &h, &comp) != 0 && w > 0 && h != 0 && comp >= 1 && comp <= 4) {
        // (A top-down BMP tells its height as a negative number.)
        const auto rows = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(h)));
        if (!withinLargestTexture(static_cast<std::uint64_t>(w), rows))
            throw fail(largestTextureRefusal(claim.format, static_cast<std::uint64_t>(w), rows).c_str());
        const std::size_t pixelCount = static_cast<std::size_t>(w) * rows;
        const std::size_t room = control.roomForMips ? storage.capacity() : pixelCount * 4u;
        target.emplace(storage, pixelCount * static_cast<std::size_t>(comp), std::max(room, pixelCount * 4u));
    }
    CancellableStream stream{file.get(), control.cancel};
    const stbi_io_callbacks callbacks{&streamRead, &streamSkip, &streamEof};
    stbi_uc* pixels = stbi_load_from_callbacks(&callbacks, &stream, &w, &h, &comp, 0);
    if (stream.cancelled()) {
        if (pixels && !(target && target->holds(pixels))) stbi_image_free(pixels);
        throw fail("Image import cancelled");
    }
    if (!pixels) throw fail(stbi_failure_reason());
    if (comp < 1 || comp > 4) {
        if (!(target && target->holds(pixels))) stbi_image_free(pixels);
        throw fail("unsupported channel count");
    }
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const std::size_t decoded = count * static_cast<std::size_t>(comp);
    const std::size_t size = count * 4u;

    if (target && target->holds(pixels)) {
        tex.data = target->take();
        tex.data.resize(size);  // the block was reserved for RGBA8
    } else {
        // Decoded elsewhere: copied into the storage's block when it has room.
        std::unique_ptr<stbi_uc, void (*)(void*)> owned(pixels, &stbi_image_free);
        if (storage.capacity() >= size) tex.data = std::move(storage);
        tex.data.resize(size);
        std::memcpy(tex.data.data(), pixels, decoded);
    }
    widenToRgba8(tex.data.data(), count, comp);
    target.reset();
    callerStorage.clear();

    tex.width = static_cast<std::uint32_t>(w);
    tex.height = static_cast<std::uint32_t>(h);
    return tex;
}

} // namespace halvek
