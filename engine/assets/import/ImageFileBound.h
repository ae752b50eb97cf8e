// The fewest bytes a file can hold the image its header claims in: the
// header, then the pixels at the best compression the format allows. The
// importer refuses a smaller file before any pixel memory is taken, so an
// image costs memory only for pixels its bytes can fill.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace halvek {

// The image formats the importer reads, recognised by content.
enum class ImageFileFormat : std::uint8_t { Unknown, Png, Bmp, Jpeg, Hdr, Tga };

// The largest texture the editor imports: 8192 x 8192 pixels (64 Mpx) in
// all, and no side longer than 16384 pixels (what GPUs commonly take). A
// larger image is refused from its header, before any pixel is decoded.
inline constexpr std::uint64_t kLargestTextureSide = 8192;
inline constexpr std::uint64_t kLargestTexturePixels = kLargestTextureSide * kLargestTextureSide;
inline constexpr std::uint64_t kLongestTextureSide = 16384;

bool withinLargestTexture(std::uint64_t width, std::uint64_t height);

// What a texture's decode may hold beyond its RGBA8 mip chain (the block its
// result and levels are written into).
inline constexpr std::uint64_t kTextureDecodeSlackBytes = std::uint64_t{64} << 20;
// "PNG image of 16384x16384 pixels is larger than the largest texture,
// 8192x8192 pixels (67108864 in all, no side over 16384)".
std::string largestTextureRefusal(ImageFileFormat format, std::uint64_t width, std::uint64_t height);
// The same for a format by name ("DDS").
std::string largestTextureRefusal(const char* formatName, std::uint64_t width, std::uint64_t height);

// What a file's header says, as each format's decoder reads it (defined
// beside stb_image's implementation).
struct StbImageHeader {
    ImageFileFormat format = ImageFileFormat::Unknown;  // Unknown when it takes the header for none
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t dataOffset = 0;  // where the pixels start, for HDR (after its text header)
    // JPEG: whether the frame is progressive, and the memory the decoder
    // holds beside the RGBA8 result it writes a row at a time: for a file of
    // several scans every coefficient of its components (see JpegHeader).
    bool progressive = false;
    std::uint64_t decoderBytes = 0;
    std::uint64_t fewestBytes = 0;  // JPEG: see JpegHeader
    std::uint32_t channels = 0;     // BMP and TGA: as stb_image decodes them
};

// Reads the header at the file's position and seeks back there.
StbImageHeader readStbImageHeader(std::FILE* file);

struct ImageFileClaim {
    ImageFileFormat format = ImageFileFormat::Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t fewestBytes = 0;  // no smaller file can hold width x height pixels
    std::uint64_t dataOffset = 0;   // where the pixels start, for HDR
    // JPEG: see StbImageHeader.
    bool progressive = false;
    std::uint64_t decoderBytes = 0;
    std::uint32_t channels = 0;  // BMP and TGA: see StbImageHeader
};

// The claim of the file open at its start; the position is left at the start.
ImageFileClaim claimOfImageFile(std::FILE* file);

// What a JPEG decode holds beside its result (written into the chain's
// block): the decoder's coefficients. 0 for other formats, whose decode
// peaks at the chain.
std::uint64_t jpegDecodePeakBytes(const ImageFileClaim& claim);
// Empty when the claimed image decodes within `chainBytes` (its RGBA8 mip
// chain) and kTextureDecodeSlackBytes; else why it is refused.
std::string decodeMemoryRefusal(const ImageFileClaim& claim, std::uint64_t chainBytes);

// "PNG", "BMP", "JPEG", "HDR", "TGA" or "image".
const char* imageFileFormatName(ImageFileFormat format);

} // namespace halvek
