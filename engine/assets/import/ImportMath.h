// Small vertex helpers shared by the mesh readers.
#pragma once

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "engine/assets/Vertex.h"

namespace halvek::import_detail {

// Unit length, or straight up when the vector is too short to have a direction.
inline glm::vec3 unitNormalOrUp(const glm::vec3& n) {
    const float len2 = glm::dot(n, n);
    if (len2 > 1e-9f) return n / std::sqrt(len2);
    return glm::vec3(0.0f, 1.0f, 0.0f);
}

// Weights that sum to 1; all-zero weights fall back to joint 0 at full weight.
inline void normaliseWeights(Vertex& v) {
    const float sum = v.weights.x + v.weights.y + v.weights.z + v.weights.w;
    if (sum > 1e-7f) {
        v.weights /= sum;
    } else {
        v.joints = glm::uvec4(0u);
        v.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    }
}

} // namespace halvek::import_detail
