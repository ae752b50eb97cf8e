// The box scene of the software ray-tracing paths: one axis-aligned box per
// candidate item, a ray/box slab test and the CPU path's per-object values.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/api/RenderFrame.h"
#include "render/api/RenderSettings.h"
#include "render/prepare/PreparedRenderFrame.h"

namespace halvek {

// Uploaded as is: 48 bytes per entry.
struct SoftwareRtBox {
    glm::vec4 minimum{0.0f};  // w = 0
    glm::vec4 maximum{0.0f};  // w = 0
    glm::vec4 color{0.0f};
};
static_assert(sizeof(SoftwareRtBox) == 48);
static_assert(offsetof(SoftwareRtBox, maximum) == 16);
static_assert(offsetof(SoftwareRtBox, color) == 32);

// Entry k belongs to the candidate item with id k + 1.
std::vector<SoftwareRtBox> buildSoftwareRtAabbs(const PreparedRenderFrame& prepared);

// Distance along the ray to the box (at least 0.001), or -1 for a miss.
float rayIntersectsAabb(const glm::vec3& origin, const glm::vec3& direction, const SoftwareRtBox& box,
                        float maxDistance);

// (shadow factor, occlusion factor, reflection value, 1) of box `index`;
// (1, 1, 0, 0) when the index names no box.
glm::vec4 shadeSoftwareRt(const RenderFrame& frame, const std::vector<SoftwareRtBox>& boxes, std::uint64_t index,
                          const RayTracingSettings& settings);

} // namespace halvek
