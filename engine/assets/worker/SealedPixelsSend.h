// The worker's side of sealed pixels (SealedPixels.h): the decoded image
// written into memory files of its own making, sealed and sent with its
// description on the socket the worker got its job on.
//
// It needs, from the system: memfd_create, write or ftruncate and mmap,
// fcntl(F_ADD_SEALS), sendmsg and close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/assets/PixelBytes.h"
#include "engine/assets/import/TextureAsset.h"
#include "engine/assets/worker/SealedPixels.h"
#include "engine/core/PageWarmer.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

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

} // namespace halvek
