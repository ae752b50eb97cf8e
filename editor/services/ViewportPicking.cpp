// Viewport rays, projection and picking.
#include "editor/services/ViewportPicking.h"

#include "engine/sim/TerrainQuery.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace halvek {
namespace {

// Half of the 60-degree kViewportFovDegrees, so a ray through the top border leans 30 degrees
// above forward.
constexpr float kTanHalfFov = 0.57735f;  // tan(30 degrees)
// Stands in for width/height when the viewport is no more than one pixel high.
constexpr float kFallbackAspect = 16.0f / 9.0f;

struct PickSphere {
    glm::vec3 centre;
    float radius;
};

PickSphere pickSphereOf(const Entity& entity) {
    const Transform& transform = entity.transform;
    PickSphere sphere{transform.position, 0.0f};
    if (entity.playerStart) {
        sphere.centre.y += 0.9f;
    }
    const glm::vec3& scale = transform.scale;
    // The largest absolute scale axis, floored at 0.25: scale (0.1, 0.1, 0.1) gives 0.25 and
    // radius max(0.2125, 0.55) = 0.55, while scale (2, 1, 1) gives radius 1.7.
    const float maxScale =
        std::max({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z), 0.25f});
    const float baseRadius = entity.playerStart ? 0.75f : std::max(0.85f * maxScale, 0.55f);
    sphere.radius = baseRadius;
    if (entity.rigidBody) {
        const RigidBodyComponent& body = *entity.rigidBody;
        const float bodyRadius = body.collider == ColliderShape::Sphere
                                     ? maxScale * body.radius
                                     : glm::length(body.halfExtents * scale);
        // A collider can only grow the sphere: half extents (1, 1, 1) at scale (2, 1, 1) reach
        // length(2, 1, 1) ≈ 2.45, above the base 1.7.
        sphere.radius = std::max(bodyRadius, baseRadius);
    }
    return sphere;
}

// Distance along the ray to where it enters the sphere (or leaves it, when it
// starts inside); none for a miss.
std::optional<float> raySphere(const glm::vec3& origin, const glm::vec3& direction, const PickSphere& sphere) {
    // Solves |oc + t·d|² = r² with the quadratic's leading term taken as 1, which holds only for a
    // unit direction.
    const glm::vec3 oc = origin - sphere.centre;
    const float b = glm::dot(oc, direction);
    const float c = glm::dot(oc, oc) - sphere.radius * sphere.radius;
    const float disc = b * b - c;
    if (disc < 0.0f) {
        return std::nullopt;
    }
    const float s = std::sqrt(disc);
    // The near root comes first; from inside the sphere it is negative and the far root is used
    // instead, e.g. origin at the centre with radius 1 gives b = 0, c = -1, t = -1, then 1.
    float t = -b - s;
    if (t < 0.0f) {
        t = s - b;
    }
    if (t < 0.0f) {
        return std::nullopt;
    }
    return t;
}

} // namespace

// Yaw 0, pitch 0 gives (0, 0, 1); yaw π/2 gives (1, 0, 0).
glm::vec3 cameraForward(float yaw, float pitch) {
    return glm::normalize(
        glm::vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)));
}

glm::vec3 screenPointToRay(float localX, float localY, const glm::vec2& viewportSize, float yaw, float pitch) {
    const float width = viewportSize.x;
    const float height = viewportSize.y;
    const float aspect = height > 1.0f ? width / height : kFallbackAspect;
    const float nx = std::clamp(localX / std::max(1.0f, width), 0.0f, 1.0f);
    const float ny = std::clamp(localY / std::max(1.0f, height), 0.0f, 1.0f);
    // Side and up of the right-handed look-at view the viewport is drawn with.
    const glm::vec3 forward = cameraForward(yaw, pitch);
    const glm::vec3 side = glm::normalize(glm::cross(forward, glm::vec3(0.0f, 1.0f, 0.0f)));
    const glm::vec3 up = glm::normalize(glm::cross(side, forward));
    // Pixel offsets become slopes on the view plane: the right edge (nx 1) at 16:9 gives sx ≈
    // 0.577 × 1.778 ≈ 1.03, and the top edge (ny 0) gives sy = 0.577.
    const float sx = (2.0f * nx - 1.0f) * kTanHalfFov * aspect;
    const float sy = (1.0f - 2.0f * ny) * kTanHalfFov;
    return glm::normalize(forward + sx * side + sy * up);
}

std::optional<glm::vec2> worldToScreen(const glm::vec3& point, const glm::mat4& viewProjection,
                                       const glm::vec2& viewportOrigin, const glm::vec2& viewportSize) {
    const glm::vec4 clip = viewProjection * glm::vec4(point, 1.0f);
    if (clip.w <= 0.0001f) {
        return std::nullopt;
    }
    const float depth = clip.z / clip.w;
    if (depth < 0.0f || depth > 1.2f) {
        return std::nullopt;
    }
    // A point just in front of the camera plane lands millions of pixels
    // away (or at no finite place): a line drawn to it is no use on the
    // screen and hands the rasteriser coordinates far beyond any target.
    const float x = clip.x / clip.w;
    const float y = clip.y / clip.w;
    // Written negated so that a NaN coordinate, whose comparisons are all false, is rejected too.
    if (!(std::abs(x) <= kOffScreenLimit) || !(std::abs(y) <= kOffScreenLimit)) {
        return std::nullopt;
    }
    // The projection already points y downwards: no flip here.
    return glm::vec2((x * 0.5f + 0.5f) * viewportSize.x + viewportOrigin.x,
                     (y * 0.5f + 0.5f) * viewportSize.y + viewportOrigin.y);
}

std::optional<std::uint64_t> pickEntity(const Scene& scene, const glm::vec3& origin, const glm::vec3& direction,
                                        float maxDistance) {
    // Starts at maxDistance so only strictly nearer hits count, and each later hit must beat the
    // one kept.
    float best = maxDistance;
    std::optional<std::uint64_t> result;
    for (const Entity& entity : scene.entities()) {
        // Terrains are handled by the march below; an entity with no mesh, player start or audio
        // source has nothing to click.
        if (entity.terrain || (!entity.mesh && !entity.playerStart && !entity.audioSource)) {
            continue;
        }
        const std::optional<float> t = raySphere(origin, direction, pickSphereOf(entity));
        // Strictly nearer: of two equally near spheres the earlier one wins.
        if (t && *t < best) {
            best = *t;
            result = entity.id;
        }
    }
    // Each terrain is marched from 0.05 in 0.45 steps, only up to the nearest hit so far: with
    // best 1.0 the samples are 0.05, 0.5 and 0.95.
    constexpr float start = 0.05f;
    constexpr float step = 0.45f;
    for (const Entity& entity : scene.entities()) {
        if (!entity.terrain) {
            continue;
        }
        if (!(best > start)) {
            continue;
        }
        for (int k = 0;; ++k) {
            const float t = start + static_cast<float>(k) * step;
            if (t >= maxDistance || t >= best) {
                break;
            }
            const glm::vec3 p = origin + t * direction;
            const std::optional<float> h = terrainHeightAt(entity, p.x, p.z);
            if (h && *h + 0.08f >= p.y) {
                // The sample distance, up to one step past the true crossing, becomes the bound
                // that later terrains must beat.
                best = t;
                result = entity.id;
                break;
            }
        }
    }
    return result;
}

std::optional<glm::vec3> raycastTerrain(const Scene& scene, const glm::vec3& origin, const glm::vec3& direction,
                                        float maxDistance) {
    // Marches all terrains of the scene together in 0.3 steps and snaps the first sample at or
    // below a surface (0.05 tolerance) onto it.
    for (float t = 0.1f; t < maxDistance; t += 0.3f) {
        const glm::vec3 p = origin + t * direction;
        const std::optional<float> h = sampleTerrainHeight(scene, p.x, p.z);
        if (h && *h + 0.05f >= p.y) {
            return glm::vec3(p.x, *h, p.z);
        }
    }
    // A near-horizontal ray has no usable crossing, and this check keeps the division by
    // direction.y away from zero.
    if (std::fabs(direction.y) > 0.0001f) {
        const float t = -origin.y / direction.y;
        if (t > 0.0f && t < maxDistance) {
            const glm::vec3 p = origin + t * direction;
            return glm::vec3(p.x, sampleTerrainHeight(scene, p.x, p.z).value_or(0.0f), p.z);
        }
    }
    // Last resort, so every path yields a point: 8 units along the ray, or maxDistance if shorter,
    // placed at the terrain height where a terrain covers that spot.
    const float t = std::min(maxDistance, 8.0f);
    const glm::vec3 p = origin + t * direction;
    const std::optional<float> h = sampleTerrainHeight(scene, p.x, p.z);
    return h ? glm::vec3(p.x, *h, p.z) : p;
}

float distanceToSegment2D(const glm::vec2& point, const glm::vec2& a, const glm::vec2& b) {
    const glm::vec2 ab = b - a;
    const float lengthSquared = glm::dot(ab, ab);
    // A segment shorter than 0.01 pixels is treated as the point a.
    if (lengthSquared < 0.0001f) {
        return std::hypot(point.x - a.x, point.y - a.y);
    }
    // The projection is clamped onto the segment: a (0, 0), b (10, 0) and point (15, 3) give t =
    // 1.5, clamped to 1, closest (10, 0), distance ≈ 5.83.
    const float t = std::clamp(glm::dot(point - a, ab) / lengthSquared, 0.0f, 1.0f);
    const glm::vec2 closest = a + t * ab;
    return std::hypot(point.x - closest.x, point.y - closest.y);
}

} // namespace halvek
