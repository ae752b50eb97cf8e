// The editor's side of a worker's answer (SealedPixels.h), which trusts
// nothing of it, read once the worker has ended: the answer must name
// exactly the room the editor granted last (SealedPixelsGrant.h) and carry
// no descriptor; the editor then seals the memory files it made against any
// change itself, which fails while anyone still maps them writable or when
// the worker sealed them against further seals, checks each is still as long
// as its share, and only then maps them: read and closed one piece at a
// time, so that the editor never holds more than one piece beside the pixels
// it keeps, or, for a texture on its way to the GPU, kept mapped and read
// where it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/assets/import/TextureAsset.h"
#include "engine/assets/worker/SealedPixelsGrant.h"

namespace halvek {

// The texture a worker that ended answered on `socket`, in the room
// `grants` gave it (what is left on the socket is read first, without
// waiting); its pixels in a block of at least `room` bytes, so that levels
// can be written behind them without moving it. Nothing, with `why` set in
// the user's words, when there is none, a request of it was refused, or the
// answer or its pieces are not what was granted.
std::optional<TextureAsset> receiveSealedTexture(int socket, SealedPixelsGrants& grants, std::uint64_t room,
                                                 std::string& why);

// The same, with the pixels left in the pieces, mapped read-only one behind
// the other (TextureAsset::mapped) rather than copied: for a texture on its
// way to the GPU, read once from there.
std::optional<TextureAsset> receiveMappedTexture(int socket, SealedPixelsGrants& grants, std::string& why);

} // namespace halvek
