// Shared per-item computations of frame preparation: centres, radii, frustum
// planes, depth order and the identity of an instanced batch.
#pragma once

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/api/DrawItem.h"

namespace halvek {

// Left, right, bottom, top, near, far; each (a, b, c, d) with a unit normal.
std::array<glm::vec4, 6> extractFrustumPlanes(const glm::mat4& viewProjection);

glm::vec3 drawItemCentre(const DrawItem& item);
float drawItemBoundingRadius(const DrawItem& item);

// Front to back: true when a is nearer the camera than b.
bool compareDrawDepth(const glm::vec3& cameraPosition, const DrawItem& a, const DrawItem& b);

struct BatchKey {
    std::uint32_t mesh = 0;
    std::uint32_t builtinShape = 0;
    std::uint32_t texture = 0;
    std::uint32_t texture2 = 0;
    std::uint32_t texture3 = 0;
    std::array<std::uint64_t, 8> material{};  // colour rgba, roughness, metallic, emissive, extra (bit patterns)
    std::uint8_t sky = 0;

    bool operator==(const BatchKey&) const = default;
};

BatchKey makeBatchKey(const DrawItem& item);
bool batchKeyLess(const BatchKey& a, const BatchKey& b);

} // namespace halvek
