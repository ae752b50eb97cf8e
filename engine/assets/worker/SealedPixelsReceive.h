// The editor's side of sealed pixels (SealedPixels.h), which trusts nothing
// of them: the size is worked out from the description, which must be a
// texture it would take, each piece must be sealed and exactly as long as
// its share, and only then is it mapped: read and closed one piece at a
// time, so that the editor never holds more than one piece beside the pixels
// it keeps, or, for a texture on its way to the GPU, kept mapped and read
// where it lies.
#pragma once

#include <cstdint>
#include <climits>
#include <optional>
#include <string>

#include "engine/assets/import/TextureAsset.h"
#include "engine/assets/worker/SealedPixels.h"

namespace halvek {

// The most the editor takes of one answer: a texture's by default; a
// thumbnail's is one level of at most its side.
struct SealedBound {
    std::uint32_t side = UINT32_MAX;
    std::uint32_t levels = UINT32_MAX;
};

// The editor's side, without waiting: the size said ahead when the next
// message on `socket` is one (taken off it); nothing otherwise, anything else
// left where it is. `more` is false once no size can come any more (the
// socket holds something else, or was closed).
std::optional<SealedDescription> receiveSizeAhead(int socket, bool& more);

// The editor's side: the texture a worker that ended sent on `socket`,
// without waiting; its pixels in a block of at least `room` bytes, so that
// levels can be written behind them without moving it. Nothing, with `why`
// set in the user's words, when there is none, it is not what it says or it
// is past `most`, which is judged on its description before any of its
// pieces is looked at or mapped. A size said ahead that is still unread is
// passed over.
std::optional<TextureAsset> receiveSealedTexture(int socket, std::uint64_t room, std::string& why,
                                                 const SealedBound& most = {});

// The same, with the pixels left in the pieces, mapped read-only one behind
// the other (TextureAsset::mapped) rather than copied: for a texture on its
// way to the GPU, read once from there.
std::optional<TextureAsset> receiveMappedTexture(int socket, std::string& why);

} // namespace halvek
