// The byte vector that carries image pixels from the decoder to the render
// backend. Growing it leaves the new bytes unwritten, so a decode can size it
// for its result and write straight into it, and a block sized for an image
// that then fails to decode costs no memory for pages it never wrote.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/DefaultInitAllocator.h"

namespace halvek {

using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

} // namespace halvek
