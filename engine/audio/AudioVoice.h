// One playing instance of a clip and the parameters it was started with.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

namespace halvek {

struct AudioVoiceParams {
    float volume = 1.0f;
    float pitch = 1.0f; // playback rate factor
    bool loop = false;
    bool spatial = false;
    glm::vec3 position{0.0f, 0.0f, 0.0f}; // world
    float minDistance = 1.0f;
    float maxDistance = 24.0f;
};

struct AudioVoice {
    std::uint32_t voiceId = 0;
    std::uint32_t clipId = 0;
    AudioVoiceParams params;
    double cursor = 0.0; // read position in clip frames
    bool playing = true;
};

} // namespace halvek
