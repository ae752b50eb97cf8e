// The one place that compiles stb_image's implementation for the engine, with
// its allocation routed through StbDecodeTarget. Blocks are plain C library
// memory, asked for no huge pages: a decoded image is freed again soon, and
// on some virtual machines a freshly faulted huge page costs far more than
// the small pages it replaces. Only the formats the asset list names as
// textures are decoded (PNG, JPEG, TGA, BMP, HDR); GIF, PSD, PIC and PNM
// files are refused whatever their name. Here too: the header as the
// decoder reads it, for the import's size bound.
#include "engine/assets/import/ImageFileBound.h"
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
#define STBI_NO_PSD
#define STBI_NO_PIC
#define STBI_NO_PNM
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace halvek {

namespace {

// The JPEG frame header as the decoder reads it: size, components and their
// sampling, and what the decoder will allocate for them (its planes are
// whole MCUs of each component, the coefficients 2 bytes a sample of those).
bool readJpegFrame(stbi__context* s, StbImageHeader& header) {
    auto frame = std::make_unique<stbi__jpeg>();
    frame->s = s;
    if (!stbi__decode_jpeg_header(frame.get(), STBI__SCAN_header)) return false;
    const int components = s->img_n;
    if (components < 1 || components > 4) return false;
    int hMax = 1, vMax = 1;
    for (int i = 0; i < components; ++i) {
        hMax = std::max(hMax, frame->img_comp[i].h);
        vMax = std::max(vMax, frame->img_comp[i].v);
    }
    const std::uint64_t mcuX = (std::uint64_t{s->img_x} + hMax * 8u - 1) / (hMax * 8u);
    const std::uint64_t mcuY = (std::uint64_t{s->img_y} + vMax * 8u - 1) / (vMax * 8u);
    std::uint64_t samples = 0;
    for (int i = 0; i < components; ++i)
        samples += mcuX * static_cast<std::uint64_t>(frame->img_comp[i].h) * 8u * mcuY *
                   static_cast<std::uint64_t>(frame->img_comp[i].v) * 8u;
    header.width = s->img_x;
    header.height = s->img_y;
    header.progressive = frame->progressive != 0;
    header.decodedChannels = components >= 3 ? 3 : 1;
    header.decoderBytes = samples * (header.progressive ? 3u : 1u);
    return true;
}

} // namespace

StbImageHeader readStbImageHeader(std::FILE* file) {
    StbImageHeader header;
    const long start = std::ftell(file);
    stbi__context s;
    stbi__start_file(&s, file);
    // The formats in the order the decoder tries them.
    int w = 0, h = 0, comp = 0;
    bool read = false;
    if (stbi__png_test(&s)) {
        header.format = ImageFileFormat::Png;
        read = stbi__png_info(&s, &w, &h, &comp) != 0;
    } else if (stbi__bmp_test(&s)) {
        header.format = ImageFileFormat::Bmp;
        read = stbi__bmp_info(&s, &w, &h, &comp) != 0;
    } else if (stbi__jpeg_test(&s)) {
        header.format = ImageFileFormat::Jpeg;
        read = readJpegFrame(&s, header);
        w = static_cast<int>(header.width);
        h = static_cast<int>(header.height);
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
    if (!read || w <= 0 || rows <= 0) return StbImageHeader{};  // the decode then fails with its reason
    header.width = static_cast<std::uint32_t>(w);
    header.height = static_cast<std::uint32_t>(rows);
    return header;
}

} // namespace halvek
