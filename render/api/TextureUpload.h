// A texture upload spread over frames: what one step of it answers. The
// caller starts an upload, then takes steps, each copying one piece of the
// levels, until a step says it is finished. The editor takes steps for as
// long as a frame's upload time lasts, at least one a frame.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvek {

// The bytes of a texture's levels one step copies to the GPU at most: small
// enough that a frame's upload time ends within about a step of its bound.
inline constexpr std::uint64_t kTextureUploadBytesPerStep = std::uint64_t{8} << 20;

// The time an editor frame spends copying texture levels to the GPU: steps
// are taken until the frame's thread has run this long on them, whatever
// their bytes, so a texture arrives as fast as the copies allow and no frame
// is held long by one.
inline constexpr std::chrono::microseconds kTextureUploadTimePerFrame{8000};

struct TextureUploadStep {
    // Every level is in (handle set), or the upload failed (handle 0).
    bool finished = false;
    // The texture's handle once finished and drawable; 0 before and on failure.
    std::uint32_t handle = 0;
    // Nothing was copied: the copies under way hold all the staging memory,
    // or the memory the next piece goes through is still being made ready.
    // A later frame goes on.
    bool busy = false;
};

} // namespace halvek
