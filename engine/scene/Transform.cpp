// The model matrix of a transform.
#include "engine/scene/Transform.h"

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {

glm::mat4 Transform::toMatrix() const {
    // pi / 180 in single precision, as the editor's widgets use it.
    constexpr float degreesToRadians = 0.017453292f;
    glm::mat4 m = glm::translate(glm::mat4(1.0f), position);
    m = glm::rotate(m, rotationDegrees.y * degreesToRadians, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, rotationDegrees.x * degreesToRadians, glm::vec3(1.0f, 0.0f, 0.0f));
    m = glm::rotate(m, rotationDegrees.z * degreesToRadians, glm::vec3(0.0f, 0.0f, 1.0f));
    return glm::scale(m, scale);
}

} // namespace halvek
