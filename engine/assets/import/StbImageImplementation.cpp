// The one place that compiles stb_image's implementation for the engine, with
// its allocation routed through StbDecodeTarget. Blocks are plain C library
// memory, asked for no huge pages: a decoded image is freed again soon, and
// on some virtual machines a freshly faulted huge page costs far more than
// the small pages it replaces. stb_image decodes only BMP and TGA files here:
// PNG and JPEG go to their reference libraries and HDR to the engine's own
// reader, and its PNG and JPEG code is not even built, so no file reaches it
// whatever its name. Here too: the header of each format, for the import's
// size bound.
#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/JpegDecoder.h"
#include "engine/assets/import/StbDecodeTarget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace halvek {

namespace {
thread_local StbDecodeTarget* tTarget = nullptr;
thread_local std::uint64_t tResultsTaken = 0;
} // namespace

std::size_t StbDecodeTarget::bytesOf(const StbDecodeTarget* target) { return target ? target->bytes_ : 0; }

StbDecodeTarget::StbDecodeTarget(PixelBytes& storage, std::size_t bytes, std::size_t room)
    : storage_(&storage), bytes_(bytes), room_(std::max(bytes, room)), previous_(tTarget) {
    tTarget = this;
}

StbDecodeTarget::~StbDecodeTarget() { tTarget = previous_; }

bool StbDecodeTarget::holds(const void* pixels) const { return pixels != nullptr && pixels == block_ && inUse_; }

PixelBytes StbDecodeTarget::take() {
    PixelBytes result = std::move(*owner_);
    owner_ = nullptr;
    block_ = nullptr;
    inUse_ = false;
    ++tResultsTaken;
    return result;
}

std::uint64_t StbDecodeTarget::resultsTaken() { return tResultsTaken; }

void* StbDecodeTarget::allocate(std::size_t bytes) {
    StbDecodeTarget* target = tTarget;
    const bool result = bytes == bytesOf(target) || (target != nullptr && bytes == target->bytes_ + 1);
    if (target == nullptr || target->inUse_ || !result || bytes == 0) return std::malloc(bytes);
    if (target->block_ == nullptr) {
        // Sized now, when the decoder has read enough to ask for its result;
        // the bytes stay unwritten until the decoder writes them (reserved
        // room costs nothing until it is written).
        const std::size_t room = std::max(bytes, target->room_);
        const bool lent = target->storage_->capacity() >= room;
        PixelBytes& owner = lent ? *target->storage_ : target->grown_;
        try {
            if (!lent) owner.reserve(room);
            owner.resize(bytes);
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::length_error&) {
            return nullptr;
        }
        target->owner_ = &owner;
        target->block_ = owner.data();
    }
    target->inUse_ = true;
    return target->block_;
}

void* StbDecodeTarget::reallocate(void* block, std::size_t bytes) {
    StbDecodeTarget* target = tTarget;
    if (target == nullptr || block == nullptr || block != target->block_) return std::realloc(block, bytes);
    if (bytes <= target->owner_->size()) return block;
    // Outgrown: the contents move to a block of the C library's.
    void* moved = std::malloc(bytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, target->owner_->size());
    target->inUse_ = false;
    return moved;
}

void StbDecodeTarget::release(void* block) {
    StbDecodeTarget* target = tTarget;
    if (target != nullptr && block != nullptr && block == target->block_) {
        target->inUse_ = false;
        return;
    }
    std::free(block);
}

} // namespace halvek

#define STBI_MALLOC(bytes) halvek::StbDecodeTarget::allocate(bytes)
#define STBI_REALLOC(block, bytes) halvek::StbDecodeTarget::reallocate(block, bytes)
#define STBI_FREE(block) halvek::StbDecodeTarget::release(block)
#define STBI_NO_GIF
#define STBI_NO_PNG
#define STBI_NO_JPEG
#define STBI_NO_PSD
#define STBI_NO_PIC
#define STBI_NO_PNM
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace halvek {

namespace {

std::uint32_t u32be(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

} // namespace

StbImageHeader readStbImageHeader(std::FILE* file) {
    StbImageHeader header;
    const long start = std::ftell(file);
    unsigned char head[24] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, start, SEEK_SET);
    stbi__context s;
    stbi__start_file(&s, file);
    // The formats in the order stb_image tries them, PNG and JPEG told by
    // their signatures.
    int w = 0, h = 0, comp = 0;
    bool read = false;
    if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
        header.format = ImageFileFormat::Png;
        // The header chunk comes first; in any other file libpng refuses it.
        if (got == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0 && u32be(head + 16) <= 0x7fffffffu &&
            u32be(head + 20) <= 0x7fffffffu) {
            w = static_cast<int>(u32be(head + 16));
            h = static_cast<int>(u32be(head + 20));
            read = true;
        }
    } else if (stbi__bmp_test(&s)) {
        header.format = ImageFileFormat::Bmp;
        read = stbi__bmp_info(&s, &w, &h, &comp) != 0;
    } else if (got >= 2 && head[0] == 0xff && head[1] == 0xd8) {
        header.format = ImageFileFormat::Jpeg;
        JpegHeader jpeg;
        std::fseek(file, start, SEEK_SET);
        read = readJpegHeader(file, jpeg) && jpeg.width <= 0x7fffffffu && jpeg.height <= 0x7fffffffu;
        w = static_cast<int>(jpeg.width);
        h = static_cast<int>(jpeg.height);
        header.progressive = jpeg.progressive;
        header.decoderBytes = jpeg.decoderBytes;
        header.fewestBytes = jpeg.fewestBytes;
    } else if (stbi__hdr_test(&s)) {
        header.format = ImageFileFormat::Hdr;
        read = stbi__hdr_info(&s, &w, &h, &comp) != 0;
        // The text header ends where the file has been read to, less what is still buffered.
        header.dataOffset = static_cast<std::uint64_t>(std::ftell(file) - start - (s.img_buffer_end - s.img_buffer));
    } else if (stbi__tga_test(&s)) {
        header.format = ImageFileFormat::Tga;
        read = stbi__tga_info(&s, &w, &h, &comp) != 0;
    }
    std::fseek(file, start, SEEK_SET);
    // A BMP stored top-down gives a negative height; the decoder reads it as
    // the same number of rows.
    const std::int64_t rows = header.format == ImageFileFormat::Bmp ? std::abs(std::int64_t{h}) : h;
    // A header that claims no pixels keeps its format, for the refusal to name.
    if (!read || w <= 0 || rows <= 0) return StbImageHeader{header.format};
    header.width = static_cast<std::uint32_t>(w);
    header.height = static_cast<std::uint32_t>(rows);
    if (header.format == ImageFileFormat::Bmp || header.format == ImageFileFormat::Tga)
        header.channels = static_cast<std::uint32_t>(comp);
    return header;
}

} // namespace halvek
