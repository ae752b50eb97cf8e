// Generation of the default UV sphere.
#include "editor/services/DefaultSphereMesh.h"

#include <cmath>
#include <cstdint>

namespace halvek {

MeshData makeUvSphereMesh() {
    constexpr std::uint32_t rings = 8;     // bands between the poles
    constexpr std::uint32_t segments = 12;  // quads around
    constexpr std::uint32_t perRing = segments + 1;
    constexpr float pi = 3.1415927f;

    MeshData mesh;
    mesh.vertices.reserve((rings + 1) * perRing);
    mesh.indices.reserve(rings * segments * 6);
    // Rings run from the top pole (r = 0, phi = 0, y = 1) to the bottom pole (r = 8, y = -1).
    // Every vertex of a pole ring lies at the same point.
    for (std::uint32_t r = 0; r <= rings; ++r) {
        const float v = static_cast<float>(r) / static_cast<float>(rings);
        const float phi = v * pi;
        for (std::uint32_t s = 0; s <= segments; ++s) {
            const float u = static_cast<float>(s) / static_cast<float>(segments);
            const float theta = u * 2.0f * pi;
            Vertex vertex;
            vertex.position = glm::vec3(std::cos(theta) * std::sin(phi), std::cos(phi), std::sin(theta) * std::sin(phi));
            // On a unit sphere the position already is the outward unit normal.
            vertex.normal = vertex.position;
            vertex.uv = glm::vec2(u, v);
            // The mesh is unskinned, with all weight on joint 0.
            vertex.joints = glm::uvec4(0u);
            vertex.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
            mesh.vertices.push_back(vertex);
        }
    }
    for (std::uint32_t r = 1; r <= rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            // For r = 1, s = 0: a = 0 and b = 13, giving triangles (0, 13, 1) and (1, 13, 14). At
            // s = 11, s + 1 reaches the seam copy, so no index wraps.
            const std::uint32_t a = (r - 1) * perRing + s;  // on the ring above
            const std::uint32_t b = r * perRing + s;        // on this ring
            mesh.indices.insert(mesh.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    return mesh;
}

} // namespace halvek
