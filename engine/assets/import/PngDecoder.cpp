// PNG through libpng: errors leave libpng by longjmp to the one frame here
// that set it, which holds nothing that needs destroying.
#include "engine/assets/import/PngDecoder.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

#include "engine/assets/import/ImageFileBound.h"

namespace halvek {

namespace {

struct PngErrors {
    std::string message;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (errors != nullptr && errors->message.empty()) errors->message = message != nullptr ? message : "unknown";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// The decode proper; `out` is sized before any row is read. Returns false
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

// with errors.message set when libpng refused the file.
bool decode(png_structp png, png_infop info, std::FILE* file, bool flipY, PixelBytes& out, std::uint32_t& width,
            std::uint32_t& height, Refused& refusal, const std::function<void(std::uint64_t end)>& writingUpTo) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    // The largest texture's sides: libpng refuses a larger header itself.
    png_set_user_limits(png, static_cast<png_uint_32>(kLongestTextureSide),
                        static_cast<png_uint_32>(kLongestTextureSide));
    // Critical chunks must be whole; an ancillary one's checksum is not
    // worth refusing the picture for, as browsers see it.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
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
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            // Bottom-up rows start at the far end: all of the image first.
            if (writingUpTo && pass == 0) writingUpTo(flipY ? rowBytes * height : rowBytes * (y + 1));
            png_read_row(png, out.data() + rowBytes * (flipY ? height - 1 - y : y), nullptr);
        }
    }
    // The chunks after the pixels are read too: a file without its end, or
    // with pixel data split around other chunks, is refused.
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
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, &onError, &onWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    Refused refusal = Refused::No;
    bool read = false;
    try {
        read = decode(png, info, file, flipY, out, width, height, refusal, writingUpTo);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        if (errors.message.find("Insufficient memory") != std::string::npos ||
            errors.message.find("Out of Memory") != std::string::npos)
            throw std::bad_alloc();
        // libpng's words for a file that ends before it should.
        if (errors.message == "Read Error") return "the PNG file ends early";
        return "the PNG file is damaged (" + errors.message + ")";
    }
    return refusalText(refusal, width, height);
}

} // namespace halvek
