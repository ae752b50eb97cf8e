// One queued or fading sound of the editor's play mode: queued when play starts
// (auto-play sources) and by trigger actions, started and faded in by the
// audio update of each frame.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

namespace halvek {

struct PendingAudioRequest {
    std::uint64_t entityId = 0;  // the entity the sound belongs to, 0 for none
    std::string clip;            // WAV path
    float delay = 0.0f;          // seconds left before the sound starts
    float fadeIn = 0.0f;         // seconds of linear fade-in
    float volume = 1.0f;         // target volume
    float fadeElapsed = 0.0f;    // seconds of fade-in done
    bool loop = false;
    bool spatial = false;
    glm::vec3 position{0.0f};
    float pitch = 1.0f;
    float minDistance = 1.0f;
    float maxDistance = 24.0f;
    bool started = false;        // the voice has been started
    std::uint32_t voiceId = 0;   // the voice started for the request
};

} // namespace halvek
