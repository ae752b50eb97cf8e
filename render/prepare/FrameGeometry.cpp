// Centres, radii, frustum planes, depth order and batch identity.
#include "render/prepare/FrameGeometry.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include <glm/geometric.hpp>

namespace halvek {

std::array<glm::vec4, 6> extractFrustumPlanes(const glm::mat4& m) {
    // glm is column-major: row r is (m[0][r], m[1][r], m[2][r], m[3][r]).
    auto row = [&m](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // Each plane is row 3 plus or minus another row. Clip x >= -w gives r3 + r0 (left) and x <= w
    // gives r3 - r0 (right); y and z work the same way, and near comes from z >= -w.
    std::array<glm::vec4, 6> planes{r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (glm::vec4& p : planes) {
        // Dividing by the xyz length makes dot(normal, point) + d a signed distance. The 1e-6
        // floor prevents a division by zero on a degenerate row.
        const float length = std::max(1e-6f, glm::length(glm::vec3(p)));
        p /= length;
    }
    return planes;
}

glm::vec3 drawItemCentre(const DrawItem& item) {
    // The local bounds centre goes through the full model transform, translation included.
    return glm::vec3(item.model * glm::vec4(item.boundsCenter, 1.0f));
}

float drawItemBoundingRadius(const DrawItem& item) {
    const float sx = glm::length(glm::vec3(item.model[0]));
    const float sy = glm::length(glm::vec3(item.model[1]));
    const float sz = glm::length(glm::vec3(item.model[2]));
    // Taking the largest axis scale keeps the sphere enclosing under non-uniform scale: radius 1
    // with scales (2, 1, 3) gives 3.
    return item.boundsRadius * std::max(sx, std::max(sy, sz));
}

bool compareDrawDepth(const glm::vec3& cameraPosition, const DrawItem& a, const DrawItem& b) {
    const glm::vec3 da = drawItemCentre(a) - cameraPosition;
    const glm::vec3 db = drawItemCentre(b) - cameraPosition;
    // Squared distances order the same way as distances and avoid the square root.
    return glm::dot(da, da) < glm::dot(db, db);
}

BatchKey makeBatchKey(const DrawItem& item) {
    BatchKey key;
    key.mesh = item.mesh;
    key.builtinShape = item.builtinShape;
    key.texture = item.texture;
    key.texture2 = item.texture2;
    key.texture3 = item.texture3;
    const float values[8] = {item.color.r,  item.color.g,    item.color.b,   item.color.a,
                             item.roughness, item.metallic, item.emissive, item.materialExtra};
    // Bit patterns make the key exact: -0.0 and 0.0 differ, and a NaN matches itself, which a
    // float comparison would not allow.
    for (int i = 0; i < 8; ++i) key.material[i] = std::bit_cast<std::uint32_t>(values[i]);
    key.sky = item.sky ? 1 : 0;
    return key;
}

bool batchKeyLess(const BatchKey& a, const BatchKey& b) {
    // The mesh is compared first, so sorting with this function keeps all batches of one mesh
    // together; the remaining fields order lexicographically as a tuple.
    if (a.mesh != b.mesh) return a.mesh < b.mesh;
    return std::tie(a.builtinShape, a.texture, a.texture2, a.texture3, a.material, a.sky) <
           std::tie(b.builtinShape, b.texture, b.texture2, b.texture3, b.material, b.sky);
}

} // namespace halvek
