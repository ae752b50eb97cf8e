// An imported mesh: a flat triangle list of engine vertices with optional
// skeleton, per-triangle material indices and the bounding box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/Vertex.h"

namespace halvek {

// One bone of an imported skeleton. Matrices are column-major.
struct Bone {
    std::string name;
    std::int32_t parent = -1;         // index in MeshAsset::bones, -1 for a root
    glm::mat4 localBind{1.0f};        // bind transform relative to the parent bone
    glm::mat4 inverseBind{1.0f};      // applied after the bone's global transform when skinning
};

struct MeshAsset {
    std::string name;                          // source path
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;        // three per triangle
    std::vector<std::uint32_t> triangleMaterials; // FBX only: one per triangle
    std::vector<std::string> materialNames;    // FBX only: every material of the file
    std::vector<Bone> bones;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
};

} // namespace halvek
