// PNG through libpng: errors leave libpng by longjmp to the one frame here
// that set it, which holds nothing that needs destroying.
#include "engine/assets/import/PngDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <malloc.h>
#include <png.h>

#include "engine/assets/import/ImageFileBound.h"

namespace halvek {

namespace {

// What an ancillary chunk may take from the heap, and how much compressed
// pixel data may follow the image's last row (the zlib stream's end, padding
// some writers leave): beyond either the file is refused rather than read on.
constexpr png_alloc_size_t kPngChunkMostBytes = png_alloc_size_t{4} << 20;
constexpr std::uint64_t kPngDataPastRowsMostBytes = std::uint64_t{16} << 10;

// All libpng may hold of the heap at once: its rows (at most 16384 pixels
// of 8 bytes, a few times over), its inflate state and the small chunks it
// keeps fit many times over. A file that would take more is refused.
constexpr std::size_t kPngHeapMostBytes = std::size_t{16} << 20;

struct PngErrors {
    std::string message;
    bool limitPassed = false;
};

// libpng's heap, counted: a block that would take it past kPngHeapMostBytes
// is not given, which libpng takes for memory it cannot have.
struct PngHeap {
    std::size_t held = 0;
    bool exhausted = false;
};

png_voidp heapTake(png_structp png, png_alloc_size_t bytes) {
    auto* heap = static_cast<PngHeap*>(png_get_mem_ptr(png));
    if (bytes > kPngHeapMostBytes - heap->held) {
        heap->exhausted = true;
        return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block != nullptr) heap->held += malloc_usable_size(block);
    return block;
}

void heapGive(png_structp png, png_voidp block) {
    if (block == nullptr) return;
    auto* heap = static_cast<PngHeap*>(png_get_mem_ptr(png));
    heap->held -= std::min(heap->held, malloc_usable_size(block));
    std::free(block);
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (errors != nullptr && errors->message.empty()) errors->message = message != nullptr ? message : "unknown";
    png_longjmp(png, 1);
}

// libpng only warns when a chunk passes one of its limits, and then
// allocates it all the same: that is an error here for the chunks it keeps
// (the pixels' own). Every other chunk is passed over unread, whatever its
// length says, and costs no memory; a file of such chunks whose length is
// larger than the limit, as some editors write, still decodes. Other
// warnings leave the picture as libpng makes it.
void onWarning(png_structp png, png_const_charp message) {
    if (message == nullptr) return;
    const std::string_view text(message);
    // A chunk's warning starts with its name and a colon.
    if (text.size() > 5 && text[4] == ':') {
        const std::string_view chunk = text.substr(0, 4);
        if (chunk != "IHDR" && chunk != "PLTE" && chunk != "tRNS" && chunk != "IDAT" && chunk != "IEND") return;
    }
    for (const std::string_view limit : {"too large", "chunk cache", "exceeds", "memory limit"}) {
        if (text.find(limit) == std::string_view::npos) continue;
        if (auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png)); errors != nullptr) errors->limitPassed = true;
        png_error(png, message);
    }
}

// The file as libpng reads it, followed chunk by chunk as its bytes go by,
// so that the pixel data read after the last row is counted: a stream that
// inflates on past the image is stopped there, not inflated to its end.
struct PngSource {
    std::FILE* file = nullptr;
    std::uint64_t signatureLeft = 8;
    std::uint8_t head[8] = {};  // a chunk's length and type, as they come
    std::size_t headHave = 0;
    std::uint64_t dataLeft = 0;  // of the current chunk's data
    std::uint64_t checksumLeft = 0;
    bool pixelData = false;  // the current chunk is IDAT
    // Set as the last row is read: libpng reads on to the stream's end
    // within that row's call. `pastRowsAllowed` holds that row's data too.
    bool rowsRead = false;
    std::uint64_t pastRowsAllowed = 0;
    std::uint64_t dataPastRows = 0;
    bool tooMuchPastRows = false;

    // Follows `size` bytes just read; false once too much pixel data came
    // after the last row.
    bool follow(const std::uint8_t* bytes, std::size_t size) {
        while (size > 0) {
            std::size_t step = 1;
            if (signatureLeft > 0) {
                step = static_cast<std::size_t>(std::min<std::uint64_t>(size, signatureLeft));
                signatureLeft -= step;
            } else if (dataLeft > 0) {
                step = static_cast<std::size_t>(std::min<std::uint64_t>(size, dataLeft));
                dataLeft -= step;
                if (pixelData && rowsRead) {
                    dataPastRows += step;
                    if (dataPastRows > pastRowsAllowed) return false;
                }
            } else if (checksumLeft > 0) {
                step = static_cast<std::size_t>(std::min<std::uint64_t>(size, checksumLeft));
                checksumLeft -= step;
            } else {
                head[headHave++] = *bytes;
                if (headHave == sizeof head) {
                    headHave = 0;
                    dataLeft = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 |
                               std::uint64_t{head[2]} << 8 | head[3];
                    checksumLeft = 4;
                    pixelData = std::memcmp(head + 4, "IDAT", 4) == 0;
                }
            }
            bytes += step;
            size -= step;
        }
        return true;
    }
};

void readFromSource(png_structp png, png_bytep into, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // libpng's own words for a file that ends early.
    if (std::fread(into, 1, length, source->file) != length) png_error(png, "Read Error");
    if (!source->follow(into, length)) {
        source->tooMuchPastRows = true;
        png_error(png, "pixel data past the last row");
    }
}

// Why a decode stopped without the library failing. The texts are made
// outside the decode: nothing there may hold a string across its setjmp.
enum class Refused : std::uint8_t { No, TooLarge, RowShape };

std::string refusalText(Refused refusal, std::uint32_t width, std::uint32_t height) {
    switch (refusal) {
    case Refused::No: return {};
    case Refused::TooLarge: return largestTextureRefusal(ImageFileFormat::Png, width, height);
    case Refused::RowShape: return "PNG rows do not come out as 4 bytes a pixel";
    }
    return {};
}

// The decode proper; `out` is sized before any row is read. Returns false
// with errors.message set when libpng refused the file.
bool decode(png_structp png, png_infop info, PngSource& source, bool flipY, PixelBytes& out, std::uint32_t& width,
            std::uint32_t& height, Refused& refusal, const std::function<void(std::uint64_t end)>& writingUpTo) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, &source, &readFromSource);
    // The largest texture's sides: libpng refuses a larger header itself.
    png_set_user_limits(png, static_cast<png_uint_32>(kLongestTextureSide),
                        static_cast<png_uint_32>(kLongestTextureSide));
    // No chunk is allocated past this, and none but those the pixels need
    // is kept at all: text, profiles and unknown chunks are passed over as
    // they are read, costing no memory.
    png_set_chunk_malloc_max(png, kPngChunkMostBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Critical chunks must be whole; an ancillary one's checksum is not
    // worth refusing the picture for, as browsers see it.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    // A row as the file stores it, its filter byte included.
    const std::uint64_t fileRowBytes = std::uint64_t{png_get_rowbytes(png, info)} + 1;
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (!withinLargestTexture(width, height)) {
        refusal = Refused::TooLarge;
        return true;
    }
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    if (depth == 16) png_set_strip_16(png);
    png_set_expand(png);  // palette to RGB, grey to 8 bits, transparency to alpha
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = std::size_t{width} * 4;
    if (png_get_rowbytes(png, info) != rowBytes) {
        refusal = Refused::RowShape;
        return true;
    }
    out.resize(rowBytes * height);
    // The last row's own data, at worst stored uncompressed and read in
    // libpng's steps of 8 KiB, may come after the mark too.
    const std::uint64_t lastRowAtWorst = fileRowBytes + fileRowBytes / 64 + 64 + (8 << 10);
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Bottom-up rows start at the far end: all of the image first.
            if (writingUpTo && pass == 0) writingUpTo(flipY ? rowBytes * height : rowBytes * (y + 1));
            if (pass == passes - 1 && y == height - 1) {
                source.rowsRead = true;
                source.pastRowsAllowed = lastRowAtWorst + kPngDataPastRowsMostBytes;
            }
            png_read_row(png, out.data() + rowBytes * (flipY ? height - 1 - y : y), nullptr);
        }
    }
    // The chunks after the pixels are read too: a file without its end, or
    // with pixel data split around other chunks, is refused; pixel data past
    // the last row is read only as far as kPngDataPastRowsMostBytes.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool isIphonePng(std::FILE* file) {
    unsigned char head[16] = {};
    const long start = std::ftell(file);
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, start, SEEK_SET);
    return got == sizeof head && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 &&
           std::memcmp(head + 12, "CgBI", 4) == 0;
}

std::string readPngPixels(std::FILE* file, bool flipY, PixelBytes& out, std::uint32_t& width, std::uint32_t& height,
                          const std::function<void(std::uint64_t end)>& writingUpTo) {
    width = height = 0;
    if (isIphonePng(file)) return kIphonePngRefusal;
    PngErrors errors;
    PngHeap heap;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &errors, &onError, &onWarning, &heap,
                                               &heapTake, &heapGive);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    Refused refusal = Refused::No;
    bool read = false;
    PngSource source;
    source.file = file;
    try {
        read = decode(png, info, source, flipY, out, width, height, refusal, writingUpTo);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        if (heap.exhausted)
            return "the PNG file needs more than the " + std::to_string(kPngHeapMostBytes >> 20) +
                   " MiB its reader may hold";
        if (errors.message.find("Insufficient memory") != std::string::npos ||
            errors.message.find("Out of Memory") != std::string::npos)
            throw std::bad_alloc();
        // libpng's words for a file that ends before it should.
        if (errors.message == "Read Error") return "the PNG file ends early";
        if (source.tooMuchPastRows)
            return "the PNG file holds more than " + std::to_string(kPngDataPastRowsMostBytes >> 10) +
                   " KiB of pixel data past its last row";
        if (errors.limitPassed) return "the PNG file passes a limit of its reader (" + errors.message + ")";
        return "the PNG file is damaged (" + errors.message + ")";
    }
    return refusalText(refusal, width, height);
}

} // namespace halvek
