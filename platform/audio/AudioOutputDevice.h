// The default playback device at 48 kHz, stereo, 32-bit float, pulling audio
// through a fill callback on the audio thread. SDL stays inside platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvek::platform {

// Fills `bytes` bytes of interleaved float stereo at `buffer` on the audio
// thread. The buffer arrives zeroed, so a callback that returns early plays
// silence. It must not allocate or block for long.
using AudioFillCallback = void (*)(void* userdata, std::uint8_t* buffer, std::size_t bytes);

// Frames the device asks for in one callback (21.3 ms at 48 kHz).
inline constexpr std::size_t kAudioDeviceFramesPerCallback = 1024;

// The audio subsystem of the platform layer: started once, stopped by whoever
// started it. On failure `error` holds the platform's reason.
bool audioSubsystemRunning();
bool startAudioSubsystem(std::string& error);
void stopAudioSubsystem();

// The name of the audio driver in use, empty when none is running.
std::string currentAudioDriverName();

class AudioOutputDevice {
public:
    AudioOutputDevice() = default;
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // Opens the default playback device, paused. The callback starts running
    // only after resume().
    bool open(AudioFillCallback fill, void* userdata, std::string& error);
    // Lets the device pull audio.
    bool resume(std::string& error);
    // Stops the device; once this returns the callback no longer runs.
    void close();
    bool isOpen() const { return device_ != 0; }

private:
    static void trampoline(void* self, std::uint8_t* buffer, int bytes);

    std::uint32_t device_ = 0;
    AudioFillCallback fill_ = nullptr;
    void* userdata_ = nullptr;
};

} // namespace halvek::platform
