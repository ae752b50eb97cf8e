// The unit box and cylinder vertex lists.
#include "render/resources/GeometryKit.h"

#include <cmath>

#include <glm/vec2.hpp>

namespace halvek {

namespace {

// Each segment emits 12 vertices (6 wall, 3 top cap, 3 bottom cap), so 20 segments give 240.
constexpr int kCylinderSegments = 20;
constexpr float kTwoPi = 6.28318530717958647692f;

// Every built-in vertex is bound wholly to joint 0, with weight 1 on it and 0 on the rest.
Vertex makeVertex(const glm::vec3& position, const glm::vec3& normal, const glm::vec2& uv) {
    Vertex v;
    v.position = position;
    v.normal = normal;
    v.uv = uv;
    v.joints = glm::uvec4(0u);
    v.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    return v;
}

} // namespace

// Both triangles keep the a-b-c-d order, so corners listed counter-clockwise from the normal's
// side give two counter-clockwise triangles.
void addQuad(std::vector<Vertex>& vertices, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
             const glm::vec3& d, const glm::vec3& normal) {
    vertices.push_back(makeVertex(a, normal, {0.0f, 0.0f}));
    vertices.push_back(makeVertex(b, normal, {1.0f, 0.0f}));
    vertices.push_back(makeVertex(c, normal, {1.0f, 1.0f}));
    vertices.push_back(makeVertex(a, normal, {0.0f, 0.0f}));
    vertices.push_back(makeVertex(c, normal, {1.0f, 1.0f}));
    vertices.push_back(makeVertex(d, normal, {0.0f, 1.0f}));
}

void buildGeometryKitMeshes(std::vector<Vertex>& vertices, GeometryKitRanges& ranges) {
    // Cleared first, so the list holds only the kit and the box range starts at vertex 0.
    vertices.clear();
    // 36 box vertices (6 faces of 6) plus 12 per cylinder segment.
    vertices.reserve(36 + 12 * kCylinderSegments);
    const float h = 0.5f;

    // Faces run +z, -z, -x, +x, +y, -y. Each lists its corners counter-clockwise seen from
    // outside; for +z that is bottom-left, bottom-right, top-right, top-left.
    addQuad(vertices, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, 1});
    addQuad(vertices, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});
    addQuad(vertices, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-1, 0, 0});
    addQuad(vertices, {h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}, {1, 0, 0});
    addQuad(vertices, {-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}, {0, 1, 0});
    addQuad(vertices, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}, {0, -1, 0});
    // Box range {0, 36}.
    ranges[0] = {0, static_cast<std::uint32_t>(vertices.size())};

    const auto firstCylinderVertex = static_cast<std::uint32_t>(vertices.size());
    for (int i = 0; i < kCylinderSegments; ++i) {
        // Segment i spans steps i to i + 1 of 20 equal steps round the circle, 18 degrees each.
        const float a0 = kTwoPi * static_cast<float>(i) / kCylinderSegments;
        const float a1 = kTwoPi * static_cast<float>(i + 1) / kCylinderSegments;
        const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        const glm::vec3 bottom0{h * c0, -h, h * s0}, bottom1{h * c1, -h, h * s1};
        const glm::vec3 top0{h * c0, h, h * s0}, top1{h * c1, h, h * s1};
        // Side normals are the unit radial direction (not scaled by h), set per vertex so
        // neighbouring segments share normals at their edges.
        const glm::vec3 side0{c0, 0, s0}, side1{c1, 0, s1};
        // Side wall
        vertices.push_back(makeVertex(bottom0, side0, {0, 0}));
        vertices.push_back(makeVertex(bottom1, side1, {1, 0}));
        vertices.push_back(makeVertex(top1, side1, {1, 1}));
        vertices.push_back(makeVertex(bottom0, side0, {0, 0}));
        vertices.push_back(makeVertex(top1, side1, {1, 1}));
        vertices.push_back(makeVertex(top0, side0, {0, 1}));
        // Top cap
        vertices.push_back(makeVertex({0, h, 0}, {0, 1, 0}, {0.5f, 0.5f}));
        vertices.push_back(makeVertex(top0, {0, 1, 0}, {0, 0}));
        vertices.push_back(makeVertex(top1, {0, 1, 0}, {1, 0}));
        // Bottom cap
        vertices.push_back(makeVertex({0, -h, 0}, {0, -1, 0}, {0.5f, 0.5f}));
        vertices.push_back(makeVertex(bottom1, {0, -1, 0}, {1, 0}));
        vertices.push_back(makeVertex(bottom0, {0, -1, 0}, {0, 0}));
    }
    // Cylinder range {36, 240}.
    ranges[1] = {firstCylinderVertex, static_cast<std::uint32_t>(vertices.size()) - firstCylinderVertex};
}

} // namespace halvek
