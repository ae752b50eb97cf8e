// A camera at the origin looking down -Z and small helpers to place items
// and lights in front of it.
#pragma once

#include <glm/gtc/matrix_transform.hpp>

#include "render/api/RenderFrame.h"

namespace halvek::testing {

inline RenderFrame cameraFrame() {
    RenderFrame frame;
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(1.0f, 16.0f / 9.0f, 0.1f, 500.0f);
    frame.viewProjection = projection * view;
    frame.cameraPosition = glm::vec3(0.0f);
    return frame;
}

inline DrawItem itemAt(const glm::vec3& position, float radius = 1.0f) {
    DrawItem item;
    item.model = glm::translate(glm::mat4(1.0f), position);
    item.boundsRadius = radius;
    return item;
}

inline FrameLight lightAt(const glm::vec3& position, float radius) {
    FrameLight light;
    light.position = position;
    light.radius = radius;
    light.color = glm::vec3(1.0f);
    light.intensity = 1.0f;
    return light;
}

} // namespace halvek::testing
