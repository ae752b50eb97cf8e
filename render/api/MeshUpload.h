// A mesh upload that may wait some frames before its copy: what one step of
// it answers. The caller starts an upload, then takes a step a frame until a
// step says it is finished; the steps before the last copy nothing while the
// backend makes the mesh's memory ready beside the frames.
#pragma once

#include <cstdint>

namespace halvek {

struct MeshUploadStep {
    // The mesh is in (handle set), or the upload was refused (handle 0).
    bool finished = false;
    // The mesh's handle once finished and drawable; 0 before and on a refusal.
    std::uint32_t handle = 0;
};

} // namespace halvek
