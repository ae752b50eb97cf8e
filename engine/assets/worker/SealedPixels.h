// How a decoded image crosses from an import worker to the editor: the
// worker makes no memory of its own for it. It asks for room on the socket it
// got its job on, with a description of the texture it will answer (its
// size, levels, format and bytes, no pieces); the editor judges the request
// against what the job may answer, makes memory files of exactly that size
// (at most kSealedPixelsPieceBytes each), seals them against growth and
// hands them over (SCM_RIGHTS), or answers with none. The worker writes its
// pixels into them and answers with the same description naming the pieces,
// and no descriptor; once it has ended, the editor seals the files it made
// against any change and checks them. A worker may ask twice (a decode that
// turned out other than its header said); the editor empties the first set
// before it hands over the second, so whatever the worker holds of it costs
// nothing. Every byte a worker can hold outside its address space is thus
// made, sized and bounded by the editor. This is what both sides agree on:
// the description, the pieces it names and the seals each carries. The
// worker's side is in SealedPixelsSend.h, the editor's, which trusts nothing
// of it, in SealedPixelsGrant.h (the room) and SealedPixelsReceive.h (the
// answer).
#pragma once

#include <cstdint>
#include <vector>

#include <fcntl.h>

#include "engine/assets/import/TextureAsset.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

inline constexpr std::uint64_t kSealedPixelsPieceBytes = std::uint64_t{32} << 20;
// The most pieces a description may name: the largest texture's mip chain
// takes 11.
inline constexpr std::uint32_t kSealedPixelsMostPieces = 16;
// The most sets of memory files the editor hands one job.
inline constexpr int kSealedPixelsMostGrants = 2;

// What the worker asks for and answers with, and the editor grants with:
// `pieces` is 0 in a request and in a refusal, the number of memory files
// beside it in a grant and in the worker's answer.
struct SealedDescription {
    std::uint32_t magic = 0x50534c48;  // "HLSP"
    std::uint32_t version = 2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t format = 0;  // a TextureCompression
    std::uint32_t pieces = 0;
    std::uint32_t unused = 0;
    std::uint64_t bytes = 0;
};

// The seal a granted piece carries while the worker holds it: it cannot be
// made larger. It may shrink, so that the editor can empty it.
inline constexpr int kSealedPixelsGrantSeals = F_SEAL_GROW;
// Every seal a piece carries once the editor took it back: it can no longer
// shrink, grow, be written or take other seals.
inline constexpr int kSealedPixelsSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Bytes of a texture of that size and format with `mipLevels` levels (RGBA8:
// 4 a pixel; BC1 8 bytes a 4 x 4 block, the other block formats 16); 0 for a
// texture the editor would not take (no pixels, past the largest texture,
// more levels than its size has, an unknown format).
std::uint64_t sealedTextureBytes(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipLevels);

// How many pieces `bytes` of pixels take.
std::uint32_t sealedPieceCount(std::uint64_t bytes);

// The bytes of piece `index` of `bytes` of pixels.
std::uint64_t sealedPieceBytes(std::uint64_t bytes, std::size_t index);

// The description of a texture of that format, size and levels, its bytes
// worked out, no pieces.
SealedDescription describeSealedTexture(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t mipLevels);

// True when both describe the same texture (format, size, levels, bytes).
bool sameSealedTexture(const SealedDescription& a, const SealedDescription& b);

// Sends a description and descriptors beside it on `socket`, waiting for
// room in the socket unless `wait` is false; false when it could not.
bool sendDescription(int socket, const SealedDescription& said, const std::vector<int>& fds, bool wait = true);

// How a description was looked for.
enum class DescriptionRead : std::uint8_t {
    Whole,    // one whole description came
    Nothing,  // none waits yet (not waiting only)
    Ended,    // the other end closed, or the socket failed
    Broken,   // part of one, or more descriptors than any description has
};

// One description off `socket` and the descriptors beside it, waiting for
// it unless `wait` is false. Every descriptor that came is owned by `fds`,
// whatever is wrong with the rest.
DescriptionRead receiveDescription(int socket, SealedDescription& said, std::vector<FileDescriptor>& fds, bool wait);

} // namespace halvek
