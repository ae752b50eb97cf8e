// JPEG through libjpeg-turbo: errors leave the library by longjmp to the
// frame that set it, which holds nothing that needs destroying.
#include "engine/assets/import/JpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <new>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/assets/import/ImageFileBound.h"

namespace halvek {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager{};  // first: libjpeg hands back a pointer to it
    std::jmp_buf back{};
    std::string message;
    int code = 0;
    int parameter = 0;  // the first number the library's message names
};

struct ScanCounter {
    jpeg_progress_mgr manager{};  // first, as above
    JpegErrors* errors = nullptr;
};

[[noreturn]] void onError(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    if (errors->message.empty()) {
        errors->message = text;
        errors->code = info->err->msg_code;
        errors->parameter = info->err->msg_parm.i[0];
    }
    std::longjmp(errors->back, 1);
}

// Warnings (data that ends early, stray bytes) leave the picture as the
// library makes it; they are not shown.
void onMessage(j_common_ptr, int) {}

void countScans(j_common_ptr info) {
    if (info->is_decompressor == 0) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= kMostJpegScans) return;
    auto* counter = reinterpret_cast<ScanCounter*>(info->progress);
    counter->errors->message = "a progressive JPEG of more than " + std::to_string(kMostJpegScans) +
                               " scans: save it as a baseline JPEG";
    std::longjmp(counter->errors->back, 1);
}

// The fewest bytes of coded data `blocks` 8 x 8 blocks (of all components)
// take (see JpegHeader); for arithmetic coding, one bit for each block of
// width x height pixels.
std::uint64_t fewestCodedBytes(std::uint64_t blocks, bool progressive, bool arithmetic, std::uint64_t width,
                               std::uint64_t height) {
    if (arithmetic) return (width * height + 64 * 8 - 1) / (64 * 8);
    return (blocks * (progressive ? 1 : 2) + 7) / 8;
}

// Why a decode stopped without the library failing. The texts are made
// outside the decode: nothing there may hold a string across its setjmp.
enum class Refused : std::uint8_t { No, TooLarge, RowShape, ClaimsMore };

// The bytes the file has, and the fewest its frame needs as the library
// reads it.
struct JpegClaim {
    std::uint64_t fileBytes = 0;
    std::uint64_t fewestBytes = 0;
};

std::string refusalText(Refused refusal, std::uint32_t width, std::uint32_t height, const JpegClaim& claim) {
    switch (refusal) {
    case Refused::No: return {};
    case Refused::TooLarge: return largestTextureRefusal(ImageFileFormat::Jpeg, width, height);
    case Refused::RowShape: return "JPEG rows do not come out as 4 bytes a pixel";
    case Refused::ClaimsMore:
        return "JPEG header claims " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels, which need at least " + std::to_string(claim.fewestBytes) + " bytes; the file has " +
               std::to_string(claim.fileBytes);
    }
    return {};
}

// The decode proper; false when the library gave up (errors say why).
bool decode(jpeg_decompress_struct& info, JpegErrors& errors, ScanCounter& scans, std::FILE* file, bool flipY,
            PixelBytes& out, std::uint32_t& width, std::uint32_t& height, std::uint64_t decoderMemory,
            Refused& refusal, JpegClaim& claim, const std::function<void(std::uint64_t end)>& writingUpTo) {
    if (setjmp(errors.back) != 0) return false;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(decoderMemory, 1ULL << 40));
    info.progress = &scans.manager;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    width = info.image_width;
    height = info.image_height;
    if (!withinLargestTexture(width, height)) {
        refusal = Refused::TooLarge;
        return true;
    }
    // The frame as the library reads it must fit the file too, whatever a
    // look at the header ahead of it made of the bytes.
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i)
        blocks += std::uint64_t{info.comp_info[i].width_in_blocks} * info.comp_info[i].height_in_blocks;
    claim.fewestBytes = fewestCodedBytes(blocks, info.progressive_mode != 0, info.arith_code != 0, width, height);
    if (claim.fileBytes < claim.fewestBytes) {
        refusal = Refused::ClaimsMore;
        return true;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // CMYK comes out as four bytes a pixel too, turned into RGB in place.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = std::size_t{width} * 4;
    if (info.output_width != width || info.output_height != height || info.output_components != 4) {
        refusal = Refused::RowShape;
        return true;
    }
    out.resize(rowBytes * height);
    // Adobe's writers store CMYK inverted.
    const bool inverted = info.saw_Adobe_marker != 0;
    while (info.output_scanline < height) {
        const std::uint32_t y = info.output_scanline;
        JSAMPROW row = out.data() + rowBytes * (flipY ? height - 1 - y : y);
        // Bottom-up rows start at the far end: all of the image first.
        if (writingUpTo) writingUpTo(flipY ? rowBytes * height : rowBytes * (y + 1));
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
        if (!cmyk) continue;
        for (std::size_t x = 0; x < rowBytes; x += 4) {
            unsigned c = row[x], m = row[x + 1], yellow = row[x + 2], k = row[x + 3];
            if (!inverted) {
                c = 255 - c, m = 255 - m, yellow = 255 - yellow, k = 255 - k;
            }
            row[x] = static_cast<JSAMPLE>((c * k + 127) / 255);
            row[x + 1] = static_cast<JSAMPLE>((m * k + 127) / 255);
            row[x + 2] = static_cast<JSAMPLE>((yellow * k + 127) / 255);
            row[x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

// A valid JPEG of a kind this build of the library does not read, named as
// the kind it is; empty for any other failure.
std::string unreadKind(int code, int parameter) {
    if (code == JERR_BAD_PRECISION)
        return "a " + std::to_string(parameter) + "-bit JPEG is not supported: save it as an 8-bit JPEG";
    // A hierarchical file's frames follow its DHP marker (and EXP between
    // them), which the library takes for no marker at all.
    if (code == JERR_UNKNOWN_MARKER && (parameter == 0xde || parameter == 0xdf))
        return "a hierarchical JPEG is not supported: save it as a baseline JPEG";
    if (code != JERR_SOF_UNSUPPORTED) return {};
    switch (parameter) {
    case 0xc3:
    case 0xcb: return "a lossless JPEG is not supported: save it as a baseline JPEG";
    case 0xc5:
    case 0xc6:
    case 0xc7:
    case 0xcd:
    case 0xce:
    case 0xcf: return "a hierarchical JPEG is not supported: save it as a baseline JPEG";
    default: return {};
    }
}

void setUp(jpeg_decompress_struct& info, JpegErrors& errors) {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = &onError;
    errors.manager.emit_message = &onMessage;
}

} // namespace

bool readJpegHeader(std::FILE* file, JpegHeader& header) {
    // The markers up to the frame header, each step past bytes of the file:
    // the walk ends with the file.
    const long start = std::ftell(file);
    const auto byte = [&] { return std::fgetc(file); };
    const auto word = [&]() -> long {
        const int high = byte(), low = byte();
        return high == EOF || low == EOF ? -1 : static_cast<long>(high) << 8 | low;
    };
    bool found = false;
    if (byte() == 0xff && byte() == 0xd8) {
        for (;;) {
            // As the library finds the next marker: bytes up to a 0xff are
            // passed over (it only warns of them), then its fill bytes, and
            // an 0xff 0x00 is no marker.
            int marker = byte();
            for (;;) {
                while (marker != 0xff && marker != EOF) marker = byte();
                while (marker == 0xff) marker = byte();
                if (marker != 0) break;
                marker = byte();
            }
            if (marker == EOF || marker == 0xd9 || marker == 0xda) break;
            if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue;
            const long length = word();
            if (length < 2) break;
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (!frame) {
                if (std::fseek(file, length - 2, SEEK_CUR) != 0) break;
                continue;
            }
            byte();  // precision
            const long height = word(), width = word();
            const int components = byte();
            if (height < 0 || width < 0 || components < 1 || components > 4) break;
            int sampling[4][2] = {};
            int hMax = 1, vMax = 1;
            bool whole = true;
            for (int i = 0; i < components; ++i) {
                byte();
                const int factors = byte();
                byte();
                if (factors == EOF) whole = false;
                sampling[i][0] = std::clamp((factors >> 4) & 15, 1, 4);
                sampling[i][1] = std::clamp(factors & 15, 1, 4);
                hMax = std::max(hMax, sampling[i][0]);
                vMax = std::max(vMax, sampling[i][1]);
            }
            if (!whole) break;
            header.width = static_cast<std::uint32_t>(width);
            header.height = static_cast<std::uint32_t>(height);
            header.progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            header.decoderBytes = 0;
            const auto up = [](std::uint64_t v, std::uint64_t by) { return (v + by - 1) / by; };
            // Blocks of each component as a scan of it alone counts them,
            // which no interleaved scan undercuts.
            std::uint64_t blocks = 0;
            for (int i = 0; i < components; ++i)
                blocks += up(up(header.width * std::uint64_t(sampling[i][0]), hMax), DCTSIZE) *
                          up(up(header.height * std::uint64_t(sampling[i][1]), vMax), DCTSIZE);
            const std::uint64_t headBytes = static_cast<std::uint64_t>(std::ftell(file) - start);
            // Huffman coded, sequential or progressive; any other coding is
            // held to a bit a block of pixels.
            const bool huffman = marker == 0xc0 || marker == 0xc1 || marker == 0xc2;
            header.fewestBytes = (huffman ? headBytes : 0) + fewestCodedBytes(blocks, header.progressive, !huffman,
                                                                              header.width, header.height);
            if (header.progressive) {
                // As the library sizes its coefficient arrays: blocks of each
                // component, rounded up to whole MCUs.
                for (int i = 0; i < components; ++i) {
                    const std::uint64_t h = sampling[i][0], v = sampling[i][1];
                    const std::uint64_t across = up(up(header.width * h, hMax), DCTSIZE);
                    const std::uint64_t down = up(up(header.height * v, vMax), DCTSIZE);
                    header.decoderBytes += up(across, h) * h * up(down, v) * v * DCTSIZE2 * sizeof(JCOEF);
                }
            }
            found = true;
            break;
        }
    }
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
    return found;
}

std::string readJpegPixels(std::FILE* file, bool flipY, PixelBytes& out, std::uint32_t& width, std::uint32_t& height,
                           std::uint64_t decoderMemory, const std::function<void(std::uint64_t end)>& writingUpTo) {
    width = height = 0;
    jpeg_decompress_struct info{};
    JpegErrors errors;
    setUp(info, errors);
    ScanCounter scans;
    scans.manager.progress_monitor = &countScans;
    scans.errors = &errors;
    Refused refusal = Refused::No;
    JpegClaim claim;
    claim.fileBytes = UINT64_MAX;  // unknown: no claim is judged
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode))
        claim.fileBytes = static_cast<std::uint64_t>(status.st_size);
    bool decoded = false;
    try {
        decoded = decode(info, errors, scans, file, flipY, out, width, height, decoderMemory, refusal, claim,
                         writingUpTo);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    if (decoded) return refusalText(refusal, width, height, claim);
    if (errors.code == JERR_OUT_OF_MEMORY || errors.code == JERR_NO_BACKING_STORE) {
        const auto mib = [](std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
        return "JPEG image of " + std::to_string(width) + "x" + std::to_string(height) +
               " pixels needs more than the " + mib(decoderMemory) +
               " MiB its decoder may hold beside a texture of its size; save it as a baseline JPEG";
    }
    if (errors.message.find("progressive JPEG of more than") != std::string::npos) return errors.message;
    if (const std::string kind = unreadKind(errors.code, errors.parameter); !kind.empty()) return kind;
    return "the JPEG file is damaged (" + errors.message + ")";
}

} // namespace halvek
