// Reads the pixels of a Radiance (HDR) file straight into RGBA8, one row at a
// time, as the texture is drawn: each RGBE pixel is tone-mapped the way
// stb_image maps HDR to 8 bits (gamma 1/2.2, scale 1, alpha 255). No float
// copy of the image is made; beside the result only one row is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/assets/PixelBytes.h"

namespace halvek {

// Decodes the `width` x `height` pixels starting at `dataOffset` of `file`
// (the header already read and checked) into `out`, which is resized to
// width x height x 4 bytes and keeps its capacity. Rows go bottom-up when
// flipY. Returns empty on success, else the reason; the decode stops early
// once `cancel` (may be null) is set. The file's position is left anywhere.
std::string readHdrPixels(std::FILE* file, std::uint64_t dataOffset, std::uint32_t width, std::uint32_t height,
                          bool flipY, PixelBytes& out, const std::atomic<bool>* cancel);

} // namespace halvek
