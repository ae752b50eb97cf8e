// Reads a PNG file into RGBA8 through libpng, a row at a time straight into
// the caller's block: every depth, palette and transparency expanded as
// libpng expands them, 16-bit samples cut to their high byte, interlaced
// images built by libpng's passes. libpng's own rules hold: a critical chunk
// with a bad checksum, chunks out of order and a missing end refuse the
// file; an ancillary chunk's bad checksum is passed over. Apple's CgBI files,
// which are no PNG to any other reader, are refused in words. What a file
// costs is what its image needs: no chunk but those the pixels need is kept
// (text, profiles and unknown chunks are passed over unread), none may take
// more than a few MiB of the heap, a limit libpng only warns of is an error
// here, and the pixel data is inflated no further than a little past the
// image's last row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/assets/PixelBytes.h"

namespace halvek {

// What a user is told of an Apple CgBI file.
inline constexpr const char* kIphonePngRefusal = "an iPhone-optimised PNG: save it as a standard PNG";

// True when the file open at its position (left there) is one of Apple's
// CgBI files.
bool isIphonePng(std::FILE* file);

// Decodes the PNG file open at its start into `out` (resized to width x
// height x 4, its capacity kept when it suffices). Rows go bottom-up when
// flipY. Empty on success, else the reason in words; width and height are
// set once the header is read. An image past the largest texture is refused
// by libpng's own limits before any row is read. `writingUpTo`, when set, is
// called before rows are written below that byte of `out`.
std::string readPngPixels(std::FILE* file, bool flipY, PixelBytes& out, std::uint32_t& width, std::uint32_t& height,
                          const std::function<void(std::uint64_t end)>& writingUpTo = {});

} // namespace halvek
