// Built-in geometry drawn for items without a mesh: a unit box (36 vertices)
// followed by a 20-segment unit cylinder (240 vertices) in one vertex list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/assets/Vertex.h"

namespace halvek {

struct GeometryRange {
    std::uint32_t firstVertex = 0;
    std::uint32_t vertexCount = 0;
};

// Index 0 the box, index 1 the cylinder.
using GeometryKitRanges = std::array<GeometryRange, 2>;

// Range of a DrawItem's builtinShape: 0 the box, any other value the cylinder.
inline const GeometryRange& builtinShapeRange(const GeometryKitRanges& ranges, std::uint32_t builtinShape) {
    return ranges[builtinShape == 0 ? 0 : 1];
}

// Two triangles a-b-c and a-c-d with texture coordinates (0,0) (1,0) (1,1) (0,1).
void addQuad(std::vector<Vertex>& vertices, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
             const glm::vec3& d, const glm::vec3& normal);

void buildGeometryKitMeshes(std::vector<Vertex>& vertices, GeometryKitRanges& ranges);

} // namespace halvek
