// The editor's side of the room an image worker writes its pixels into:
// requests judged, memory files made and handed over, the answer kept.
#include "engine/assets/worker/SealedPixelsGrant.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace halvek {

namespace {

// The most messages one look at a worker's socket reads: a worker that
// floods it is read on at the thread's next turn, not all at once.
constexpr int kMostReadAtOnce = 16;

std::string sizeWords(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

std::uint64_t describedBytes(const SealedDescription& said) {
    if (said.magic != SealedDescription{}.magic || said.version != SealedDescription{}.version ||
        said.format > static_cast<std::uint32_t>(TextureCompression::BC7))
        return 0;
    const std::uint64_t bytes = sealedTextureBytes(static_cast<TextureCompression>(said.format), said.width,
                                                   said.height, said.mipLevels);
    return said.bytes == bytes ? bytes : 0;
}

bool SealedPixelsGrants::serve(int socket, bool answering) {
    for (int read = 0; read < kMostReadAtOnce && !ended_; ++read) {
        SealedDescription said;
        // Whatever came beside it is closed unread when this goes.
        std::vector<FileDescriptor> fds;
        const DescriptionRead got = receiveDescription(socket, said, fds, false);
        if (got == DescriptionRead::Nothing) return true;
        if (got == DescriptionRead::Ended) {
            ended_ = true;
            break;
        }
        if (got == DescriptionRead::Broken || said.magic != SealedDescription{}.magic ||
            said.version != SealedDescription{}.version) {
            // Out of step: nothing more on it can be told apart.
            refuse("it is not an answer this editor reads");
            ended_ = true;
            break;
        }
        const bool request = said.pieces == 0;
        if (!fds.empty()) {
            refuse("it sent descriptors of its own beside its pixels");
        } else if (answer_) {
            refuse("it said more after its answer");
        } else if (request) {
            judgeRequest(socket, said, answering);
            continue;
        } else {
            answer_ = said;
            continue;
        }
        // A request refused above is still answered, so that no worker
        // waits for it.
        if (request && answering) {
            SealedDescription none = said;
            none.pieces = 0;
            sendDescription(socket, none, {}, false);
        }
    }
    return !ended_;
}

void SealedPixelsGrants::judgeRequest(int socket, const SealedDescription& said, bool answering) {
    std::string why;
    if (!answering) {
        why = "it asked for room it did not wait for";
    } else if (!refused_.empty()) {
        why = refused_;
    } else if (describedBytes(said) == 0) {
        why = "its size, levels or format are not those of a texture the editor takes";
    } else if (said.width > most_.side || said.height > most_.side) {
        // Judged on the request alone, before any memory is made for it.
        why = "an image of " + sizeWords(said.width, said.height) + " pixels, larger than the " +
              sizeWords(most_.side, most_.side) + " asked for";
    } else if (said.mipLevels > most_.levels) {
        why = "an image of " + std::to_string(said.mipLevels) + " levels where " + std::to_string(most_.levels) +
              " were asked for";
    } else if (granted_ >= kSealedPixelsMostGrants) {
        why = "it asked for room for its pixels more than " + std::to_string(kSealedPixelsMostGrants) + " times";
    } else {
        why = grant(socket, said);
    }
    if (why.empty()) return;
    refuse(why);
    if (!answering) return;
    SealedDescription none = said;
    none.pieces = 0;
    sendDescription(socket, none, {}, false);
}

std::string SealedPixelsGrants::grant(int socket, const SealedDescription& said) {
    const std::uint64_t bytes = said.bytes;
    std::vector<FileDescriptor> made;
    std::vector<int> fds;
    for (std::uint32_t i = 0; i < sealedPieceCount(bytes); ++i) {
        FileDescriptor piece(::memfd_create("halvek-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        // Sized, not written: a page costs memory once the worker writes it.
        if (!piece.valid() || ::ftruncate(piece.get(), static_cast<off_t>(sealedPieceBytes(bytes, i))) != 0 ||
            ::fcntl(piece.get(), F_ADD_SEALS, kSealedPixelsGrantSeals) != 0)
            return std::string("no memory could be made for its pixels: ") + std::strerror(errno);
        fds.push_back(piece.get());
        made.push_back(std::move(piece));
    }
    // The room given before is taken back first: emptied through the
    // editor's own descriptors, whatever the worker still holds of it holds
    // nothing.
    for (FileDescriptor& piece : pieces_) {
        if (::ftruncate(piece.get(), 0) != 0) return "the room it was given first could not be taken back";
    }
    pieces_.clear();
    SealedDescription granted = said;
    granted.pieces = static_cast<std::uint32_t>(made.size());
    if (!sendDescription(socket, granted, fds, false))
        return std::string("the room for its pixels could not be handed over: ") + std::strerror(errno);
    ++granted_;
    last_ = granted;
    pieces_ = std::move(made);
    if (!first_) first_ = granted;
    return "";
}

void SealedPixelsGrants::refuse(std::string why) {
    if (refused_.empty()) refused_ = std::move(why);
    // A refused job keeps nothing: what it was given is emptied.
    for (FileDescriptor& piece : pieces_) [[maybe_unused]] const int emptied = ::ftruncate(piece.get(), 0);
    pieces_.clear();
}

} // namespace halvek
