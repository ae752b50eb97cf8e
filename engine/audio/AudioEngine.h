// The audio engine: loads WAV clips, starts and steers voices, and feeds the
// mixed result to the default playback device from the device's audio thread.
#pragma once

#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioVoice.h"

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvek {

class AudioEngine {
public:
    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Starts audio output; true when running (also when already running).
    // Failures print one "[Audio] " line and return false.
    bool init();
    // Loads and converts a WAV file into a new clip; its id, 0 on failure.
    // Works whether or not the engine is running.
    std::uint32_t loadWav(const std::string& path, const std::string& name);
    // A new voice id, or 0 when not running or the clip does not exist.
    std::uint32_t startVoice(std::uint32_t clipId, const AudioVoiceParams& params);
    // A non-spatial voice.
    std::uint32_t play(std::uint32_t clipId, float volume, float pitch, bool loop);
    void setListener(const AudioListener& listener);
    void setVoiceVolume(std::uint32_t voiceId, float volume);
    void setVoicePitch(std::uint32_t voiceId, float pitch);
    void setVoicePosition(std::uint32_t voiceId, const glm::vec3& position);
    void stopVoice(std::uint32_t voiceId);
    void stopAllVoices();
    // Drops every voice and clip and stops output.
    void shutdown();

    // The device's fill callback (userdata = the engine's Impl); runs on the
    // audio thread and allocates nothing.
    static void mixCallback(void* userdata, std::uint8_t* stream, std::size_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace halvek
