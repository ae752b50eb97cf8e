// The editor's fly camera: position and yaw/pitch in radians (yaw 0 looks
// along +Z, positive pitch looks up).
#pragma once

#include <glm/vec3.hpp>

namespace halvek {

struct EditorCamera {
    glm::vec3 position{13.0f, 10.0f, -16.0f};
    float yaw = -0.576f;
    float pitch = -0.389f;
};

} // namespace halvek
