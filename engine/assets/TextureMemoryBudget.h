// What the texture path may keep between uploads beyond the GPU images
// themselves: the backend's staging buffer and the editor's kept decode
// block. A texture larger than these goes through in pieces, or through
// memory that is freed right after its upload, so one huge image does not
// cost the editor its size again for the rest of the run.
#pragma once

#include <cstddef>

namespace halvek {

// The backend's staging buffer never grows beyond this; larger uploads are
// copied in pieces of at most this size.
inline constexpr std::size_t kTextureStagingBytes = std::size_t{32} << 20;
// The editor keeps a decoded image's block for the next decode only up to
// this size (a 4096 x 4096 RGBA image fits); larger blocks are released.
inline constexpr std::size_t kKeptDecodeBlockBytes = std::size_t{64} << 20;
// Both together.
inline constexpr std::size_t kTextureKeptBytes = std::size_t{96} << 20;
static_assert(kTextureStagingBytes + kKeptDecodeBlockBytes <= kTextureKeptBytes);

} // namespace halvek
