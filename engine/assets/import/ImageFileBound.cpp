// Each format's bound: the pixels at its best compression, after the header.
#include "engine/assets/import/ImageFileBound.h"

#include <algorithm>
#include <cstring>

namespace halvek {

namespace {

std::uint64_t divideUp(std::uint64_t value, std::uint64_t by) { return (value + by - 1) / by; }

std::uint32_t u16le(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }
std::uint32_t u32le(const std::uint8_t* p) { return u16le(p) | u16le(p + 2) << 16; }

// One deflate block whose only codes are a 1-bit length of 258 and a 1-bit
// distance writes 258 bytes per 2 bits: no stream inflates further.
constexpr std::uint64_t kDeflateBestRatio = 1032;

std::uint64_t pngBytes(const std::uint8_t* head, std::uint64_t w, std::uint64_t h) {
    // Signature and header chunk; with any other first chunk (an Apple CgBI
    // file) the lowest depth and channel count stand in.
    std::uint64_t depth = 1, channels = 1, filterBytes = 0;
    if (std::memcmp(head + 12, "IHDR", 4) == 0) {
        depth = std::max<std::uint64_t>(head[24], 1);
        switch (head[25]) {
            case 2: channels = 3; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: channels = 1; break;  // grey, palette indices
        }
        if (head[28] == 0) filterBytes = h;  // not interlaced: one filter byte a row
    }
    const std::uint64_t raw = divideUp(w * channels * depth, 8) * h + filterBytes;
    return 33 + divideUp(raw, kDeflateBestRatio);
}

std::uint64_t bmpBytes(const std::uint8_t* head, std::uint64_t w, std::uint64_t h) {
    // Run-length BMPs are refused by the decoder, so rows are stored whole.
    const std::uint32_t headerSize = u32le(head + 14);
    const std::uint64_t bits = std::max<std::uint32_t>(u16le(head + (headerSize == 12 ? 24 : 28)), 1);
    return 14 + headerSize + divideUp(w * bits, 8) * h;
}

std::uint64_t tgaBytes(const std::uint8_t* head, std::uint64_t w, std::uint64_t h) {
    const bool indexed = head[1] != 0;
    const bool runLength = head[2] >= 8;
    // The decoder reads a palette only for indexed images, after skipping to
    // its first entry.
    std::uint64_t offset = 18 + std::uint64_t{head[0]};
    if (indexed) offset += u16le(head + 3) + std::uint64_t{u16le(head + 5)} * divideUp(head[7], 8);
    const std::uint64_t pixelBytes = divideUp(head[16], 8);
    // A run packet of one header byte and one pixel covers up to 128 pixels.
    if (runLength) return offset + divideUp(w * h, 128) * (1 + pixelBytes);
    return offset + w * h * pixelBytes;
}

std::uint64_t hdrBytes(std::uint64_t dataOffset, std::uint64_t w, std::uint64_t h) {
    // Rows of 8 to 32767 pixels may be run-length coded: a 4-byte row header,
    // then each of the 4 channels in runs of at most 127 values, 2 bytes a run.
    if (w >= 8 && w < 32768) return dataOffset + h * (4 + 4 * 2 * divideUp(w, 127));
    return dataOffset + 4 * w * h;
}

} // namespace

ImageFileClaim claimOfImageFile(std::FILE* file) {
    const StbImageHeader header = readStbImageHeader(file);
    ImageFileClaim claim{header.format,     header.width,       header.height,       0,
                         header.dataOffset, header.progressive, header.decoderBytes, header.channels};
    std::uint8_t head[32] = {};
    const long start = std::ftell(file);
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, start, SEEK_SET);
    (void)got;  // a short header reads as zeros, which only lowers the bound
    const std::uint64_t w = header.width, h = header.height;
    switch (header.format) {
        case ImageFileFormat::Png: claim.fewestBytes = pngBytes(head, w, h); break;
        case ImageFileFormat::Bmp: claim.fewestBytes = bmpBytes(head, w, h); break;
        case ImageFileFormat::Jpeg: claim.fewestBytes = header.fewestBytes; break;
        case ImageFileFormat::Hdr: claim.fewestBytes = hdrBytes(header.dataOffset, w, h); break;
        case ImageFileFormat::Tga: claim.fewestBytes = tgaBytes(head, w, h); break;
        case ImageFileFormat::Unknown: break;
    }
    return claim;
}

bool withinLargestTexture(std::uint64_t width, std::uint64_t height) {
    return width <= kLongestTextureSide && height <= kLongestTextureSide && width * height <= kLargestTexturePixels;
}

std::string largestTextureRefusal(ImageFileFormat format, std::uint64_t width, std::uint64_t height) {
    return largestTextureRefusal(imageFileFormatName(format), width, height);
}

std::string largestTextureRefusal(const char* formatName, std::uint64_t width, std::uint64_t height) {
    return std::string(formatName) + " image of " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels is larger than the largest texture, " +
           std::to_string(kLargestTextureSide) + "x" + std::to_string(kLargestTextureSide) + " pixels (" +
           std::to_string(kLargestTexturePixels) + " in all, no side over " + std::to_string(kLongestTextureSide) + ")";
}

std::uint64_t jpegDecodePeakBytes(const ImageFileClaim& claim) {
    if (claim.format != ImageFileFormat::Jpeg) return 0;
    return claim.decoderBytes;
}

std::string decodeMemoryRefusal(const ImageFileClaim& claim, std::uint64_t chain) {
    const std::uint64_t peak = std::uint64_t{claim.width} * claim.height * 4 + jpegDecodePeakBytes(claim);
    const std::uint64_t bound = chain + kTextureDecodeSlackBytes;
    if (peak <= bound) return {};
    const auto mib = [](std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
    std::string refusal = std::string(claim.progressive ? "progressive " : "") + imageFileFormatName(claim.format) +
                          " image of " + std::to_string(claim.width) + "x" + std::to_string(claim.height) +
                          " pixels needs " + mib(peak) + " MiB to decode";
    if (claim.progressive) refusal += " (its decoder holds every coefficient until the last scan)";
    refusal += ", more than the " + mib(bound) + " MiB a texture of its size may take (its mip chain and " +
               mib(kTextureDecodeSlackBytes) + " MiB)";
    if (claim.progressive) refusal += "; save it as a baseline JPEG";
    return refusal;
}

const char* imageFileFormatName(ImageFileFormat format) {
    switch (format) {
        case ImageFileFormat::Png: return "PNG";
        case ImageFileFormat::Bmp: return "BMP";
        case ImageFileFormat::Jpeg: return "JPEG";
        case ImageFileFormat::Hdr: return "HDR";
        case ImageFileFormat::Tga: return "TGA";
        case ImageFileFormat::Unknown: break;
    }
    return "image";
}

} // namespace halvek
