// Mapping between the 3D viewport image and the world: the camera ray through
// a pixel, the pixel of a world point, the entity and the ground point on a
// ray, and a pixel distance to a screen segment. Stateless; nothing allocates.
#pragma once

#include "engine/scene/Scene.h"

#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace halvek {

// Vertical field of view of the editor viewport, in degrees.
inline constexpr float kViewportFovDegrees = 60.0f;

// The camera's forward axis for a yaw and pitch in radians (yaw 0 looks
// along +Z, positive pitch looks up).
glm::vec3 cameraForward(float yaw, float pitch);

// Unit direction of the camera ray through the viewport pixel (localX, localY)
// counted from the viewport's top-left corner; points outside are clamped to
// the border. The ray starts at the camera position.
glm::vec3 screenPointToRay(float localX, float localY, const glm::vec2& viewportSize, float yaw, float pitch);

// The window pixel at which `point` is drawn by `viewProjection` (projection
// times view, screen y pointing down); none for a point behind or too close to
// the camera or beyond the depth range, or one farther than kOffScreenLimit
// half-viewports from the centre (or at no finite place). The pixel may lie
// outside the viewport.
inline constexpr float kOffScreenLimit = 64.0f;
std::optional<glm::vec2> worldToScreen(const glm::vec3& point, const glm::mat4& viewProjection,
                                       const glm::vec2& viewportOrigin, const glm::vec2& viewportSize);

// The id of the nearest entity on the ray (unit `direction`) within
// `maxDistance`: mesh, player-start and audio-source entities as pick spheres,
// terrains by marching their height. Disabled and hidden entities count.
std::optional<std::uint64_t> pickEntity(const Scene& scene, const glm::vec3& origin, const glm::vec3& direction,
                                        float maxDistance);

// A ground point on the ray: the first marched terrain sample, else the
// crossing with the plane y = 0, else a point a short way along the ray.
std::optional<glm::vec3> raycastTerrain(const Scene& scene, const glm::vec3& origin, const glm::vec3& direction,
                                        float maxDistance);

// Distance in pixels from `point` to the segment a-b.
float distanceToSegment2D(const glm::vec2& point, const glm::vec2& a, const glm::vec2& b);

} // namespace halvek
