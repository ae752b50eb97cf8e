// The engine's 64-byte GPU vertex: imported meshes, terrain tiles and the
// backend's uploads all share this exact layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace halvek {

struct Vertex {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    glm::vec2 uv{0.0f, 0.0f};
    glm::uvec4 joints{0u, 0u, 0u, 0u};
    glm::vec4 weights{1.0f, 0.0f, 0.0f, 0.0f};
};

static_assert(sizeof(Vertex) == 64, "Vertex is read by the GPU with a 64-byte stride");
static_assert(offsetof(Vertex, normal) == 12);
static_assert(offsetof(Vertex, uv) == 24);
static_assert(offsetof(Vertex, joints) == 32);
static_assert(offsetof(Vertex, weights) == 48);

} // namespace halvek
