// The editor's side of the room an image worker writes its pixels into
// (SealedPixels.h): each request for room is judged before any memory is
// made (a texture the editor takes, within what the job may answer, at most
// kSealedPixelsMostGrants sets), then answered with memory files of exactly
// its size, sealed against growth, or with none. The worker's answer is kept
// for SealedPixelsReceive.h to check once the worker has ended. Nothing here
// waits: it runs on the thread that watches the workers.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/worker/SealedPixels.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

// The most room the editor grants one job: a texture's by default; a
// thumbnail's is one level of at most its side.
struct SealedBound {
    std::uint32_t side = UINT32_MAX;
    std::uint32_t levels = UINT32_MAX;
};

// The bytes of the texture a description names; 0 when it is not a
// description of this editor's or not a texture it would take.
std::uint64_t describedBytes(const SealedDescription& said);

// One image job's room: what was granted, and what the worker answered.
class SealedPixelsGrants {
public:
    explicit SealedPixelsGrants(SealedBound most = {}) : most_(most) {}

    // Reads what the worker sent on `socket` without waiting, answering each
    // request for room as it comes; with `answering` false (the worker has
    // ended) a request is refused unanswered. False once nothing more will
    // come: the worker closed its end, or sent what no worker sends.
    bool serve(int socket, bool answering = true);

    // The first room granted: the size a texture's worker said as soon as it
    // read its header, ahead of its pixels.
    const std::optional<SealedDescription>& firstGranted() const { return first_; }
    // The room granted last and its memory files, the editor's own
    // descriptors of them; empty before any.
    const SealedDescription& lastGranted() const { return last_; }
    std::vector<FileDescriptor>& lastPieces() { return pieces_; }
    // The worker's answer, once it came.
    const std::optional<SealedDescription>& answer() const { return answer_; }
    // Why the job's answer is refused, in the user's words; empty while
    // nothing was found wrong.
    const std::string& refusal() const { return refused_; }

private:
    void judgeRequest(int socket, const SealedDescription& said, bool answering);
    std::string grant(int socket, const SealedDescription& said);
    void refuse(std::string why);

    SealedBound most_;
    int granted_ = 0;
    std::optional<SealedDescription> first_;
    SealedDescription last_{};
    std::vector<FileDescriptor> pieces_;
    std::optional<SealedDescription> answer_;
    std::string refused_;
    bool ended_ = false;
};

} // namespace halvek
