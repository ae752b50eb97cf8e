// Texture import: DDS by extension to the engine's reader, PNG by libpng,
// JPEG by libjpeg-turbo, HDR rows by the engine's row reader, BMP and TGA by
// stb_image, each to RGBA8 with one mip level, once the header's size is
// within the largest texture and the file has the bytes to fill it.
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
#include "engine/assets/import/JpegDecoder.h"
#include "engine/assets/import/FileExtension.h"
#include "engine/assets/import/PngDecoder.h"
#include "engine/assets/import/StbDecodeTarget.h"
#include "engine/core/HugePages.h"
#include "platform/files/RegularFile.h"

namespace halvek {

namespace {

// stb_image reads through these from the stream (or from `bytes` when the
// file was read whole and mended), and finds its end early once the decode
// is cancelled, so that it stops soon.
struct CancellableStream {
    std::FILE* file = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::string bytes;
    std::size_t at = 0;
    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

int streamRead(void* user, char* into, int size) {
    auto* stream = static_cast<CancellableStream*>(user);
    if (stream->cancelled()) return 0;
    if (stream->bytes.empty())
        return static_cast<int>(std::fread(into, 1, static_cast<std::size_t>(size), stream->file));
    const std::size_t n = std::min(static_cast<std::size_t>(size), stream->bytes.size() - stream->at);
    std::memcpy(into, stream->bytes.data() + stream->at, n);
    stream->at += n;
    return static_cast<int>(n);
}

void streamSkip(void* user, int n) {
    auto* stream = static_cast<CancellableStream*>(user);
    if (stream->bytes.empty()) {
        std::fseek(stream->file, n, SEEK_CUR);
        return;
    }
    const auto to = static_cast<std::int64_t>(stream->at) + n;
    stream->at = static_cast<std::size_t>(std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(stream->bytes.size())));
}

int streamEof(void* user) {
    auto* stream = static_cast<CancellableStream*>(user);
    if (stream->cancelled()) return 1;
    return stream->bytes.empty() ? std::feof(stream->file) != 0 : stream->at == stream->bytes.size();
}

std::uint32_t u16At(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 8;
}
std::uint32_t u32At(const std::string& b, std::size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }

// A BMP of palette indices whose palette has fewer entries than its indices
// can name, read whole with the palette filled up to every index with opaque
// black (what other viewers show there): stb_image reads the palette into a
// table it leaves unset beyond the file's entries. Empty for every other file.
std::string bmpWithWholePalette(std::FILE* file, std::uint64_t fileBytes) {
    char head[30] = {};
    const long start = std::ftell(file);
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, start, SEEK_SET);
    if (got != sizeof head) return {};
    const std::string h(head, sizeof head);
    const std::uint32_t offset = u32At(h, 10);
    const std::uint32_t headerSize = u32At(h, 14);
    const std::uint32_t bits = u16At(h, headerSize == 12 ? 24 : 28);
    if (bits == 0 || bits > 8) return {};
    // The entries the decoder takes from the file, counted as it counts them.
    const std::uint64_t entryBytes = headerSize == 12 ? 3 : 4;
    const std::uint64_t before = 14 + std::uint64_t{headerSize == 12 ? 24u : headerSize};
    if (offset < before) return {};
    const std::uint64_t entries = (offset - before) / entryBytes;
    const std::uint64_t needed = std::uint64_t{1} << bits;
    if (entries == 0 || entries >= needed) return {};
    const std::uint64_t paletteEnd = 14 + std::uint64_t{headerSize} + entries * entryBytes;
    if (paletteEnd > fileBytes) return {};
    std::string bytes(static_cast<std::size_t>(fileBytes), '\0');
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fseek(file, start, SEEK_SET);
    bytes.resize(read);
    if (read < paletteEnd) return {};
    const std::uint64_t added = (needed - entries) * entryBytes;
    bytes.insert(static_cast<std::size_t>(paletteEnd), static_cast<std::size_t>(added), '\0');
    const std::uint32_t moved = offset + static_cast<std::uint32_t>(added);
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(10 + i)] = static_cast<char>(moved >> (8 * i) & 0xff);
    return bytes;
}

// True when the TGA file at its start stores its columns right to left,
// which stb_image does not turn round.
bool tgaRightToLeft(std::FILE* file) {
    const long start = std::ftell(file);
    std::uint8_t head[18] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, start, SEEK_SET);
    return got == sizeof head && (head[17] & 0x10) != 0;
}

void mirrorRows(std::uint8_t* pixels, std::size_t width, std::size_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * width * 4);
        std::reverse(row, row + width);
    }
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

// An image of no pixels has nothing to show, nor any level to make.
std::string noPixelsRefusal(ImageFileFormat format, std::uint32_t width, std::uint32_t height) {
    return std::string(imageFileFormatName(format)) + " image of " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels has no pixels";
}

} // namespace

std::uint64_t rgbaChainBytes(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return 0;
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
    if (isIphonePng(file.get())) throw fail(kIphonePngRefusal);
    const ImageFileClaim claim = claimOfImageFile(file.get());
    if (claim.format == ImageFileFormat::Unknown) throw fail("unknown image type");
    // The engine's own HDR reader takes only a header it could read; every
    // other decoder reads its header again and says what is wrong with it.
    if (claim.format == ImageFileFormat::Hdr && (claim.width == 0 || claim.height == 0))
        throw fail("HDR header is damaged or claims no pixels");
    if (claim.width != 0 && claim.height != 0 && fileBytes < claim.fewestBytes)
        throw fail(std::string(imageFileFormatName(claim.format)) + " header claims " + std::to_string(claim.width) +
                   "x" + std::to_string(claim.height) + " pixels, which need at least " +
                   std::to_string(claim.fewestBytes) + " bytes; the file has " + std::to_string(fileBytes));
    if (!withinLargestTexture(claim.width, claim.height))
        throw fail(largestTextureRefusal(claim.format, claim.width, claim.height));
    if (const std::string refusal = decodeMemoryRefusal(claim, rgbaChainBytes(claim.width, claim.height)); !refusal.empty()) throw fail(refusal);
    return claim;
}

} // namespace

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY) {
    PixelBytes none;
    return load(path, flipY, none);
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY, PixelBytes& storage) {
    return load(path, flipY, storage, TextureDecodeControl{});
}

TextureAsset TextureImporter::load(const std::filesystem::path& path, bool flipY, PixelBytes& callerStorage,
                                   const TextureDecodeControl& control) {
    if (lowerFileExtension(path) == ".dds") return loadDds(path, flipY);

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
    if (control.headerJudged) control.headerJudged(claim.width, claim.height, fileBytes);

    // With room for the mip chain, a caller's block too small for it stays
    // as it is and the decode goes into a block reserved for the chain
    // (reserved, not written: only what the decode writes costs memory).
    PixelBytes room;
    PixelBytes* chosen = &callerStorage;
    if (control.roomForMips) {
        const std::uint64_t chain = rgbaChainBytes(claim.width, claim.height);
        if (callerStorage.capacity() < chain) {
            room.reserve(static_cast<std::size_t>(chain));
            // Written whole by the decode and its levels: a fault per 2 MiB
            // rather than per page.
            adviseHugePages(room.data(), static_cast<std::size_t>(chain));
            chosen = &room;
        }
    }
    PixelBytes& storage = *chosen;

    TextureAsset tex;
    tex.name = path.string();
    tex.channels = 4;
    tex.mipCount = 1;
    tex.compression = TextureCompression::None;
    // PNG, JPEG and HDR rows are read straight into RGBA8, a row at a time.
    if (claim.format != ImageFileFormat::Bmp && claim.format != ImageFileFormat::Tga) {
        // A failure leaves the caller's block as it was.
        const bool borrowed = storage.capacity() >= std::uint64_t{claim.width} * claim.height * 4;
        PixelBytes pixels = borrowed ? std::move(storage) : PixelBytes();
        std::string problem;
        std::uint32_t width = claim.width, height = claim.height;
        try {
            if (claim.format == ImageFileFormat::Hdr) {
                if (control.writingUpTo) control.writingUpTo(UINT64_MAX);
                problem = readHdrPixels(file.get(), claim.dataOffset, width, height, flipY, pixels, control.cancel);
            } else if (claim.format == ImageFileFormat::Png) {
                problem = readPngPixels(file.get(), flipY, pixels, width, height, control.writingUpTo);
            } else {
                // The decoder may hold what the chain has beyond the image,
                // and the slack every texture's decode may take.
                const std::uint64_t image = std::uint64_t{claim.width} * claim.height * 4;
                problem = readJpegPixels(file.get(), flipY, pixels, width, height,
                                         rgbaChainBytes(claim.width, claim.height) - image + kTextureDecodeSlackBytes,
                                         control.writingUpTo);
            }
        } catch (...) {
            if (borrowed) {
                storage = std::move(pixels);
                storage.clear();
            }
            throw;
        }
        if (problem.empty() && (width == 0 || height == 0)) problem = noPixelsRefusal(claim.format, width, height);
        if (problem.empty()) {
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
        throw fail(problem.c_str());
    }

    // The header tells the size of the result, which the decoder then writes
    // into the storage or a block grown for it (the decode reads the header
    // again). It decodes in the file's own channel count, and the pixels are
    // widened to RGBA8 in the same block, so no second image is made. A
    // failed decode frees the grown block with the target.
    // Sized from the claim judged above: its header is not read again.
    int w = 0, h = 0, comp = 0;
    std::optional<StbDecodeTarget> target;
    if (claim.width > 0 && claim.height > 0 && claim.channels >= 1 && claim.channels <= 4) {
        const std::size_t pixelCount = std::size_t{claim.width} * claim.height;
        const std::size_t room = control.roomForMips ? storage.capacity() : pixelCount * 4u;
        target.emplace(storage, pixelCount * claim.channels, std::max(room, pixelCount * 4u));
    }
    if (control.writingUpTo) control.writingUpTo(UINT64_MAX);
    CancellableStream stream{file.get(), control.cancel, {}, 0};
    if (claim.format == ImageFileFormat::Bmp) stream.bytes = bmpWithWholePalette(file.get(), fileBytes);
    const bool mirrored = claim.format == ImageFileFormat::Tga && tgaRightToLeft(file.get());
    const stbi_io_callbacks callbacks{&streamRead, &streamSkip, &streamEof};
    stbi_uc* pixels = stbi_load_from_callbacks(&callbacks, &stream, &w, &h, &comp, 0);
    if (stream.cancelled()) {
        if (pixels && !(target && target->holds(pixels))) stbi_image_free(pixels);
        throw fail("Image import cancelled");
    }
    if (!pixels) throw fail(stbi_failure_reason());
    if (comp < 1 || comp > 4 || w <= 0 || h <= 0) {
        if (!(target && target->holds(pixels))) stbi_image_free(pixels);
        // (stb_image returns a BMP of no rows as an image of no pixels.)
        if (comp < 1 || comp > 4) throw fail("unsupported channel count");
        throw fail(noPixelsRefusal(claim.format, static_cast<std::uint32_t>(std::max(w, 0)),
                                   static_cast<std::uint32_t>(std::max(h, 0))).c_str());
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
    if (mirrored) mirrorRows(tex.data.data(), static_cast<std::size_t>(w), static_cast<std::size_t>(h));
    target.reset();
    callerStorage.clear();

    tex.width = static_cast<std::uint32_t>(w);
    tex.height = static_cast<std::uint32_t>(h);
    return tex;
}

} // namespace halvek
