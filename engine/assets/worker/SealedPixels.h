// How a decoded image crosses from an import worker to the editor: the
// worker writes the pixels into memory files of its own making (memfd), at
// most kSealedPixelsPieceBytes each, seals every one against any change
// (shrink, grow, write, further seals) and sends them with a short
// description over the socket it got its job on (SCM_RIGHTS); no pixel goes
// through the socket itself. This is what both sides agree on: the
// description, the pieces it names and the seals each carries. The worker's
// side is in SealedPixelsSend.h, the editor's, which trusts nothing of it, in
// SealedPixelsReceive.h.
#pragma once

#include <cstdint>

#include <fcntl.h>

#include "engine/assets/import/TextureAsset.h"

namespace halvek {

inline constexpr std::uint64_t kSealedPixelsPieceBytes = std::uint64_t{32} << 20;
// The most pieces a description may name: the largest texture's mip chain
// takes 11.
inline constexpr std::uint32_t kSealedPixelsMostPieces = 16;

// What the worker sends beside the pieces.
struct SealedDescription {
    std::uint32_t magic = 0x50534c48;  // "HLSP"
    std::uint32_t version = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t format = 0;  // a TextureCompression
    std::uint32_t pieces = 0;
    std::uint32_t unused = 0;
    std::uint64_t bytes = 0;
};

// Every seal a piece carries once sent: it can no longer shrink, grow, be
// written or take other seals.
inline constexpr int kSealedPixelsSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Bytes of a texture of that size and format with `mipLevels` levels (RGBA8:
// 4 a pixel; BC1 8 bytes a 4 x 4 block, the other block formats 16); 0 for a
// texture the editor would not take (no pixels, past the largest texture,
// more levels than its size has, an unknown format).
std::uint64_t sealedTextureBytes(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipLevels);

// How many pieces `bytes` of pixels take.
std::uint32_t sealedPieceCount(std::uint64_t bytes);

} // namespace halvek
