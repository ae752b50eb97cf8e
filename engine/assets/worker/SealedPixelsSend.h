// The worker's side of sealed pixels (SealedPixels.h): room for the decoded
// image asked of the editor on the socket the worker got its job on, the
// pixels written into the memory files it hands over, and the answer that
// names them. The worker makes no memory file and seals nothing: the files
// are the editor's, sized by it and sealed against growth.
//
// It needs, from the system: sendmsg, recvmsg, mmap, munmap and close.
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

// Asks the editor on `socket` for room for the texture `said` describes and
// waits for its answer: the memory files, one for each piece of its bytes,
// or none when the editor refused. Throws std::system_error when the socket
// fails, std::runtime_error when the answer is not room for that texture.
std::vector<FileDescriptor> askForRoom(int socket, const SealedDescription& said);

// How much of a decode's `chain` bytes a SealablePixels faults in ahead, for
// a file of `fileBytes`: all of them as far as such a file could plausibly
// fill, so that a header claiming far more than its file holds costs no more
// than a small, fixed head start.
std::uint64_t sealablePopulatedBytes(std::uint64_t chain, std::uint64_t fileBytes);

// The worker's side: the memory files the editor handed over for the texture
// `granted` describes (`pieces`, one for each kSealedPixelsPieceBytes of its
// bytes), mapped writable
// one behind the other and lent (PixelBlockLoan.h) to the next PixelBytes of
// exactly that size asked for on this thread, so that a decode writes its
// image straight into what is answered rather than into a heap block copied
// into them afterwards; it must outlive the vector that took its block. The
// first `populated` bytes are faulted in ahead of the decode, on a thread of
// their own, rather than a fault at a time as the decode writes them; the
// rest as it writes them. Throws std::system_error when the system refuses.
class SealablePixels {
public:
    SealablePixels(const SealedDescription& granted, std::vector<FileDescriptor> pieces, std::uint64_t populated = 0);
    ~SealablePixels();
    SealablePixels(const SealablePixels&) = delete;
    SealablePixels& operator=(const SealablePixels&) = delete;

    // True when `pixels` lie in these memory files.
    bool holds(const PixelBytes& pixels) const;
    // The texture the files were granted for.
    const SealedDescription& granted() const { return granted_; }
    // Returns once what is faulted in ahead below byte `end` is in, faulting
    // in what is left on the calling thread too: a decode calls it before it
    // writes there, so that it never writes where the warming still reads.
    void writingUpTo(std::uint64_t end);
    // Unmaps the files and lets go of them: the pixels can no longer be read
    // or written here afterwards, though the range stays reserved until this
    // is gone. Returns how many files there were.
    std::uint32_t letGo();

private:
    SealedDescription granted_;
    std::uint8_t* base_ = nullptr;
    std::uint64_t reserved_ = 0;
    std::vector<FileDescriptor> pieces_;
    std::optional<PixelBlockLoan> loan_;
    std::unique_ptr<PageWarmer> warmer_;  // gone before the mapping is
};

// The worker's side: the texture's pixels answered on `socket`: where they
// lie when `written` holds them and was granted for this very texture (room
// asked for when its header was read), otherwise copied into room asked for
// now, `written` let go of first.
// Throws std::system_error when they cannot be answered, or
// std::runtime_error for a texture the editor would not take or gave no
// room for.
void sendSealedTexture(int socket, const TextureAsset& texture, SealablePixels* written = nullptr);

} // namespace halvek
