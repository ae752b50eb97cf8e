// Reads a JPEG file into RGBA8 through libjpeg-turbo, a row at a time
// straight into the caller's block (baseline, progressive and arithmetic
// coded; grey, YCbCr, RGB and CMYK). The decoder's own memory is held to
// what a texture of the image's size may take beyond its pixels, and a
// progressive file is read for at most kMostJpegScans scans, as the
// library's own tools offer: each scan costs a pass over every block of the
// image, whatever few bytes it takes. A valid file of a kind the library
// does not read (12-bit, lossless, hierarchical) is named as that kind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/assets/PixelBytes.h"

namespace halvek {

inline constexpr int kMostJpegScans = 100;

// What the frame header says, and what the decoder holds beside the result
// until the image is done: for a file of several scans every coefficient of
// every component (2 bytes each), padded to whole MCUs.
// `fewestBytes` is the least a file of that frame can hold: each 8 x 8 block
// of each component takes at least a 1-bit code for its DC value and, in a
// sequential file of Huffman codes, one for its AC values too; arithmetic
// coding may take less than a bit a block, so there one bit for each block
// of pixels stands in.
struct JpegHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool progressive = false;
    std::uint64_t decoderBytes = 0;
    std::uint64_t fewestBytes = 0;
};

// Reads the frame header of the JPEG file at its position (seeking back
// there), walking past the segments before it by their lengths; false when
// there is none before the first scan.
bool readJpegHeader(std::FILE* file, JpegHeader& header);

// Decodes the JPEG file open at its start into `out` (resized to width x
// height x 4, its capacity kept when it suffices), rows bottom-up when
// flipY; the decoder may hold `decoderMemory` bytes beside the result. Empty
// on success, else the reason in words; width and height are set once the
// header is read. `writingUpTo`, when set, is called before rows are written
// below that byte of `out`.
std::string readJpegPixels(std::FILE* file, bool flipY, PixelBytes& out, std::uint32_t& width, std::uint32_t& height,
                           std::uint64_t decoderMemory,
                           const std::function<void(std::uint64_t end)>& writingUpTo = {});

} // namespace halvek
