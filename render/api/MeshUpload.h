// A mesh upload spread over frames: what one step of it answers. The caller
// starts an upload, then takes one step a frame, each copying one piece of
// the vertices and indices (and checking those indices), until a step says
// it is finished.
#pragma once

#include <cstdint>

namespace halvek {

// The bytes of a mesh's lists an editor frame copies to the GPU at most, so
// that a frame that uploads part of a large model stays one frame long.
inline constexpr std::uint64_t kMeshUploadBytesPerStep = std::uint64_t{16} << 20;

struct MeshUploadStep {
    // Every piece is in (handle set), or the upload was refused (handle 0).
    bool finished = false;
    // The mesh's handle once finished and drawable; 0 before and on a refusal.
    std::uint32_t handle = 0;
};

} // namespace halvek
