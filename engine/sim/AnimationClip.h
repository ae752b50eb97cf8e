// A keyframe clip: transform values over time, sampled by the animation system.
#pragma once

#include <glm/glm.hpp>
#include <string>
#include <vector>

namespace halvek {

struct AnimationKeyframe {
    float time = 0.0f;  // seconds
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::vec3 rotationDegrees{0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
};

struct AnimationClip {
    std::string name;
    float duration = 0.0f;  // seconds
    std::vector<AnimationKeyframe> keyframes;  // by time, ascending
};

} // namespace halvek
