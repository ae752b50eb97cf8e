// Position, rotation and scale of an entity, and the model matrix built from them.
#pragma once

#include <glm/glm.hpp>

namespace halvek {

struct Transform {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    // Rotations about the x, y and z axes, in degrees.
    glm::vec3 rotationDegrees{0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f, 1.0f, 1.0f};

    // translate * rotateY * rotateX * rotateZ * scale: a point is scaled, turned
    // about z, then x, then y, and finally moved.
    glm::mat4 toMatrix() const;
};

} // namespace halvek
