// Box list, slab test and the CPU evaluation of shadow, occlusion and
// reflection per object.
#include "render/raytracing/SoftwareRayTracing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

#include "render/raytracing/RayTracingPath.h"

namespace halvek {

namespace {

// Nine fixed directions, all tilted upward: one straight up and eight around it. shadeSoftwareRt
// normalizes each and uses only the first occlusionSamples of them.
const std::array<glm::vec3, 9> kOcclusionDirections = {
    glm::vec3(0.0f, 1.0f, 0.0f),     glm::vec3(1.0f, 0.35f, 0.0f),    glm::vec3(-1.0f, 0.35f, 0.0f),
    glm::vec3(0.0f, 0.35f, 1.0f),    glm::vec3(0.0f, 0.35f, -1.0f),   glm::vec3(0.7f, 0.45f, 0.7f),
    glm::vec3(-0.7f, 0.45f, 0.7f),   glm::vec3(0.7f, 0.45f, -0.7f),   glm::vec3(-0.7f, 0.45f, -0.7f),
};

// Any-hit test that stops at the first box other than `self` met within maxDistance, so the order
// of the boxes affects only the time taken.
bool hitsOtherBox(const std::vector<SoftwareRtBox>& boxes, std::size_t self, const glm::vec3& origin,
                  const glm::vec3& direction, float maxDistance) {
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        if (k != self && rayIntersectsAabb(origin, direction, boxes[k], maxDistance) >= 0.0f) return true;
    }
    return false;
}

} // namespace

// One box per entry of allItems, in the same order, so a box's index is its item's index in
// allItems.
std::vector<SoftwareRtBox> buildSoftwareRtAabbs(const PreparedRenderFrame& prepared) {
    std::vector<SoftwareRtBox> boxes;
    boxes.reserve(prepared.allItems.size());
    for (const DrawItem& item : prepared.allItems) {
        const glm::mat4& m = item.model;
        // glm matrices are column-major, so column 3 holds the translation.
        const glm::vec3 centre(m[3]);
        glm::vec3 half;
        for (int a = 0; a < 3; ++a) {
            // Half-extent on axis a is half the sum of the absolute entries of row a of the 3x3
            // part, which bounds the transformed unit cube; an unrotated x scale of 2 gives 1. The
            // 0.03 floor keeps flat or zero-scaled items from giving empty boxes.
            half[a] = std::max(0.03f, 0.5f * (std::fabs(m[0][a]) + std::fabs(m[1][a]) + std::fabs(m[2][a])));
        }
        SoftwareRtBox box;
        box.minimum = glm::vec4(centre - half, 0.0f);
        box.maximum = glm::vec4(centre + half, 0.0f);
        box.color = item.color;
        boxes.push_back(box);
    }
    return boxes;
}

float rayIntersectsAabb(const glm::vec3& origin, const glm::vec3& direction, const SoftwareRtBox& box,
                        float maxDistance) {
    // Starting at 0.001 drops hits at the origin itself; an origin inside the box returns 0.001.
    float nearT = 0.001f;
    float farT = maxDistance;
    for (int a = 0; a < 3; ++a) {
        // A ray nearly parallel to this slab never crosses it, so it misses unless the origin
        // already lies between the box's two planes on this axis.
        if (std::fabs(direction[a]) < 1e-6f) {
            if (origin[a] < box.minimum[a] || origin[a] > box.maximum[a]) return -1.0f;
            continue;
        }
        float t1 = (box.minimum[a] - origin[a]) / direction[a];
        float t2 = (box.maximum[a] - origin[a]) / direction[a];
        // Makes t1 the entry distance whatever the sign of the direction.
        if (t1 > t2) std::swap(t1, t2);
        nearT = std::max(nearT, t1);
        farT = std::min(farT, t2);
        // Example: origin (0,0,0), direction (1,0,0), box x 2..3, y and z -1..1. x gives 2..3, y
        // and z are parallel with the origin inside, so the result is 2.
        if (nearT > farT) return -1.0f;
    }
    return nearT;
}

glm::vec4 shadeSoftwareRt(const RenderFrame& frame, const std::vector<SoftwareRtBox>& boxes, std::uint64_t index,
                          const RayTracingSettings& settings) {
    // An index past the list gives neutral factors, with w 0 marking that no box was found.
    if (index >= boxes.size()) return {1.0f, 1.0f, 0.0f, 0.0f};
    const auto self = static_cast<std::size_t>(index);
    const RayTracingQualityPreset preset = rayTracingQualityPreset(settings.quality);
    const SoftwareRtBox& box = boxes[self];
    const glm::vec3 centre = glm::vec3(box.minimum + box.maximum) * 0.5f;
    // Every ray leaves from 0.025 above the box's top face, at its centre in x and z.
    const glm::vec3 origin(centre.x, box.maximum.y + 0.025f, centre.z);

    float shadow = 1.0f;
    if (settings.shadows) {
        const glm::vec3 toLight = glm::normalize(-frame.lightDirection);
        // A single blocked ray to the light gives the fixed factor 0.34; there is no partial
        // shadow.
        if (hitsOtherBox(boxes, self, origin, toLight, preset.rayDistance)) shadow = 0.34f;
    }

    float occlusion = 1.0f;
    if (settings.ambientOcclusion) {
        // Capped at 9, the size of the direction table.
        const std::uint32_t samples = std::min<std::uint32_t>(preset.occlusionSamples, 9);
        std::uint32_t occluded = 0;
        for (std::uint32_t s = 0; s < samples; ++s) {
            const glm::vec3 dir = glm::normalize(kOcclusionDirections[s]);
            if (hitsOtherBox(boxes, self, origin, dir, preset.occlusionDistance)) ++occluded;
        }
        const float n = static_cast<float>(samples == 0 ? 1 : samples);
        // Each occluded sample removes an equal share of 0.52. With 5 samples and 2 hits: 1 - 0.4
        // * 0.52 = 0.792.
        occlusion = 1.0f - (static_cast<float>(occluded) / n) * 0.52f;
    }

    float reflection = 0.0f;
    if (settings.reflections) {
        const glm::vec3 v = glm::normalize(centre - frame.cameraPosition);
        // The normal is mostly up, tilted by a quarter of the view direction's horizontal part; r
        // is v reflected about it.
        const glm::vec3 normal = glm::normalize(glm::vec3(0.25f * v.x, 1.0f, 0.25f * v.z));
        const glm::vec3 r = v - 2.0f * glm::dot(v, normal) * normal;
        float nearest = preset.rayDistance;
        const SoftwareRtBox* hit = nullptr;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            if (k == self) continue;
            // Passing nearest as the limit lets only boxes nearer than the best hit so far pass
            // the slab test.
            const float t = rayIntersectsAabb(origin, r, boxes[k], nearest);
            if (t >= 0.0f && (hit == nullptr || t < nearest)) {
                nearest = t;
                hit = &boxes[k];
            }
        }
        if (hit) {
            const glm::vec4& c = hit->color;
            // Rec. 709 luminance of the hit box's colour, clamped to 0..1.
            reflection = std::clamp(0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b, 0.0f, 1.0f);
        }
    }
    return {shadow, occlusion, reflection, 1.0f};
}

} // namespace halvek
