// Reads a PNG file straight into RGBA8 a row at a time: the IDAT stream is
// inflated as it is read, each row unfiltered against the one before and
// converted where it lands in the image (every depth, palette and
// transparency, both interlace methods), 16-bit samples reduced to their
// high byte as they come. Beside the result it holds two rows and zlib's
// window, whatever the image's size or depth. Pixels come out as stb_image
// gives them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/assets/PixelBytes.h"

namespace halvek {

struct PngReadResult {
    bool handled = true;  // false: a file this reader leaves to stb_image (Apple's CgBI PNGs)
    std::string error;    // empty on success
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes the PNG file open at its start into `out` (resized to width x
// height x 4, its capacity kept when it suffices). Rows go bottom-up when
// flipY. Stops early once `cancel` (may be null) is set.
PngReadResult readPngRows(std::FILE* file, bool flipY, PixelBytes& out, const std::atomic<bool>* cancel);

} // namespace halvek
