// A texture upload spread over frames: what one step of it answers. The
// caller starts an upload, then takes one step a frame, each copying one
// piece of the levels, until a step says it is finished.
#pragma once

#include <cstdint>

namespace halvek {

// The bytes of a texture's levels an editor frame copies to the GPU at most,
// so that a frame that uploads part of a large texture stays one frame long.
inline constexpr std::uint64_t kTextureUploadBytesPerStep = std::uint64_t{16} << 20;

struct TextureUploadStep {
    // Every level is in (handle set), or the upload failed (handle 0).
    bool finished = false;
    // The texture's handle once finished and drawable; 0 before and on failure.
    std::uint32_t handle = 0;
};

} // namespace halvek
