// How a decoded image crosses from an import worker to the editor: the
// worker writes the pixels into memory files of its own making (memfd), at
// most kSealedPixelsPieceBytes each, seals every one against any change
// (shrink, grow, write, further seals) and sends them with a short
// description over the socket it got its job on (SCM_RIGHTS); no pixel goes
// through the socket itself. The editor trusts nothing of it: the size is
// worked out from the description, which must be a texture it would take,
// each piece must be sealed and exactly as long as its share, and only then
// is it mapped: read and closed one piece at a time, so that the editor
// never holds more than one piece beside the pixels it keeps, or, for a
// texture on its way to the GPU, kept mapped and read where it lies.
//
// The worker's side needs, from the system: memfd_create, write or
// ftruncate and mmap, fcntl(F_ADD_SEALS), sendmsg and close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/PixelBytes.h"
#include "engine/assets/import/TextureAsset.h"
#include "engine/core/PageWarmer.h"
#include "platform/files/FolderDescriptor.h"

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

// Bytes of a texture of that size and format with `mipLevels` levels (RGBA8:
// 4 a pixel; BC1 8 bytes a 4 x 4 block, the other block formats 16); 0 for a
// texture the editor would not take (no pixels, past the largest texture,
// more levels than its size has, an unknown format).
std::uint64_t sealedTextureBytes(TextureCompression format, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t mipLevels);

// The worker's side: `bytes` in sealed memory files of at most
// kSealedPixelsPieceBytes each. Throws std::system_error when the system
// refuses.
std::vector<FileDescriptor> sealPixels(const std::uint8_t* bytes, std::uint64_t size);

// How much of a decode's `chain` bytes a SealablePixels faults in ahead, for
// a file of `fileBytes`: all of them as far as such a file could plausibly
// fill, so that a header claiming far more than its file holds costs no more
// than a small, fixed head start.
std::uint64_t sealablePopulatedBytes(std::uint64_t chain, std::uint64_t fileBytes);

// The worker's side: memory files for `bytes` of pixels, in pieces of at
// most kSealedPixelsPieceBytes, mapped writable one behind the other and
// lent (PixelBlockLoan.h) to the next PixelBytes of exactly that size asked
// for on this thread, so that a decode writes its image straight into what
// is sent rather than into a heap block copied into them afterwards; it must
// outlive the vector that took its block. The first `populated` bytes are
// faulted in ahead of the decode, on a thread of their own, rather than a
// fault at a time as the decode writes them; the rest as it writes them.
// Throws std::system_error when the system refuses.
class SealablePixels {
public:
    explicit SealablePixels(std::uint64_t bytes, std::uint64_t populated = 0);
    ~SealablePixels();
    SealablePixels(const SealablePixels&) = delete;
    SealablePixels& operator=(const SealablePixels&) = delete;

    // True when `pixels` lie in these memory files.
    bool holds(const PixelBytes& pixels) const;
    // Returns once what is faulted in ahead below byte `end` is in, faulting
    // in what is left on the calling thread too: a decode calls it before it
    // writes there, so that it never writes where the warming still reads.
    void writingUpTo(std::uint64_t end);
    // The memory files of the first `bytes`, each cut to its share and
    // sealed; the pixels can no longer be read here afterwards.
    std::vector<FileDescriptor> seal(std::uint64_t bytes);

private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t reserved_ = 0;
    std::vector<FileDescriptor> pieces_;
    std::optional<PixelBlockLoan> loan_;
    std::unique_ptr<PageWarmer> warmer_;  // gone before the mapping is
};

// Sends a description and descriptors beside it on `socket`; false when it
// could not.
bool sendDescription(int socket, const SealedDescription& said, const std::vector<int>& fds);

// The worker's side: the texture's description and its pixels, sealed, on
// `socket`: where they lie when `written` holds them, otherwise copied into
// memory files of their own. Throws std::system_error when they cannot be
// sent, or std::runtime_error for a texture the editor would not take.
void sendSealedTexture(int socket, const TextureAsset& texture, SealablePixels* written = nullptr);

// The worker's side: a texture's size (its RGBA8 chain, no pieces) said on
// `socket` as soon as the image's header is read, ahead of the pixels, so
// that the editor can make ready for them meanwhile. Only a hint: the
// texture that follows is judged on its own. Throws std::system_error when
// it cannot be sent.
void sendSizeAhead(int socket, std::uint32_t width, std::uint32_t height);

// The editor's side, without waiting: the size said ahead when the next
// message on `socket` is one (taken off it); nothing otherwise, anything else
// left where it is. `more` is false once no size can come any more (the
// socket holds something else, or was closed).
std::optional<SealedDescription> receiveSizeAhead(int socket, bool& more);

// The editor's side: the texture a worker that ended sent on `socket`,
// without waiting; its pixels in a block of at least `room` bytes, so that
// levels can be written behind them without moving it. Nothing, with `why`
// set, when there is none or it is not what it says. A size said ahead that
// is still unread is passed over.
std::optional<TextureAsset> receiveSealedTexture(int socket, std::uint64_t room, std::string& why);

// The same, with the pixels left in the pieces, mapped read-only one behind
// the other (TextureAsset::mapped) rather than copied: for a texture on its
// way to the GPU, read once from there.
std::optional<TextureAsset> receiveMappedTexture(int socket, std::string& why);

} // namespace halvek
