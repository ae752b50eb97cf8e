// What the weight brush keeps between frames for the character it paints: the
// mesh with its painted weights baked in, the bone palette and the skinned
// position of every vertex, valid while the mesh, the weight overrides and the
// pose stay the same; and, for painting, the position of each override in the
// character's list by vertex and bone, so a stroke finds them without a scan.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/import/MeshAsset.h"

namespace halvek {

struct WeightPaintCache {
    bool valid = false;
    std::uint64_t entityId = 0;
    std::string meshPath;
    const MeshAsset* source = nullptr;  // the imported mesh it was built from
    std::size_t sourceVertices = 0;
    std::uint64_t overridesHash = 0;
    std::uint64_t poseHash = 0;

    MeshAsset baked;                   // the source's vertices and bones with the overrides applied
    std::vector<glm::mat4> palette;
    std::vector<glm::vec3> skinned;    // model space, one per vertex

    // Override list positions; unusable when the list names a pair twice.
    bool indexed = false;
    std::unordered_map<std::uint64_t, std::uint32_t> byPair;            // (vertex << 16 | bone) -> position
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byVertex;  // vertex -> positions in list order
};

} // namespace halvek
