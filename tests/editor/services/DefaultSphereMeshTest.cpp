// The default UV sphere: counts, poles, seam, a ring vertex and the first
// triangles.
#include "editor/services/DefaultSphereMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace halvek {
namespace {

TEST(DefaultSphereMesh, ShapeAndLayout) {
    const MeshData mesh = makeUvSphereMesh();
    // 117 vertices are 9 rings of 13, the thirteenth being the seam copy (i % 13 == 12). 576
    // indices are 8 bands × 12 quads × 6.
    ASSERT_EQ(mesh.vertices.size(), 117u);
    ASSERT_EQ(mesh.indices.size(), 576u);
    EXPECT_EQ(*std::max_element(mesh.indices.begin(), mesh.indices.end()), 116u);

    // The first ring collapses onto the north pole, with uv (0, 0) at its first vertex.
    const Vertex& top = mesh.vertices[0];
    EXPECT_EQ(top.position, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(top.uv, glm::vec2(0.0f, 0.0f));
    const Vertex& bottom = mesh.vertices[116];
    EXPECT_NEAR(bottom.position.x, 0.0f, 1e-6f);
    EXPECT_NEAR(bottom.position.y, -1.0f, 1e-6f);
    EXPECT_NEAR(bottom.position.z, 0.0f, 1e-6f);
    EXPECT_EQ(bottom.uv, glm::vec2(1.0f, 1.0f));

    // Index 19 = 13 + 6 is ring 1 of 8, at 22.5° from the pole, and segment 6 of 12, at 180°
    // around. That gives y = cos 22.5° ≈ 0.92388 and x = −sin 22.5° ≈ −0.38268, with uv (6/12,
    // 1/8).
    const Vertex& v19 = mesh.vertices[19];  // ring 1, segment 6
    EXPECT_NEAR(v19.position.x, -0.38268f, 1e-4f);
    EXPECT_NEAR(v19.position.y, 0.92388f, 1e-4f);
    EXPECT_NEAR(v19.position.z, 0.0f, 1e-5f);
    EXPECT_EQ(v19.uv, glm::vec2(0.5f, 0.125f));

    // The first quad joins vertices 0 and 1 with the same two columns one ring down (13 and 14),
    // as two triangles.
    const std::uint32_t first[] = {0, 13, 1, 1, 13, 14};
    EXPECT_TRUE(std::equal(std::begin(first), std::end(first), mesh.indices.begin()));

    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vertex& v = mesh.vertices[i];
        EXPECT_NEAR(glm::length(v.position), 1.0f, 1e-5f) << i;
        // On a unit sphere the normal is the position itself.
        EXPECT_EQ(v.normal, v.position) << i;
        EXPECT_EQ(v.joints, glm::uvec4(0u)) << i;
        // Each vertex is bound wholly to joint 0.
        EXPECT_EQ(v.weights, glm::vec4(1.0f, 0.0f, 0.0f, 0.0f)) << i;
        if (i % 13 == 12) {
            // The seam vertex repeats the ring's first position with u = 1.
            EXPECT_NEAR(glm::length(v.position - mesh.vertices[i - 12].position), 0.0f, 1e-5f) << i;
            EXPECT_EQ(v.uv.x, 1.0f) << i;
        }
    }
}

} // namespace
} // namespace halvek
