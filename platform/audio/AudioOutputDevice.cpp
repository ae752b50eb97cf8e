// SDL2 side of the playback device: SDL_OpenAudioDevice with a callback.
#include "platform/audio/AudioOutputDevice.h"

#include <SDL.h>

#include <cstring>

namespace halvek::platform {

bool audioSubsystemRunning() {
    return SDL_WasInit(SDL_INIT_AUDIO) != 0;
}

bool startAudioSubsystem(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

void stopAudioSubsystem() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string currentAudioDriverName() {
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? std::string(name) : std::string();
}

AudioOutputDevice::~AudioOutputDevice() {
    close();
}

bool AudioOutputDevice::open(AudioFillCallback fill, void* userdata, std::string& error) {
    if (device_ != 0) {
        return true;
    }
    fill_ = fill;
    userdata_ = userdata;

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_F32LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(kAudioDeviceFramesPerCallback);
    want.callback = &AudioOutputDevice::trampoline;
    want.userdata = this;

    // No allowed changes: SDL converts to the device's own format itself, so
    // the callback always sees float stereo at 48 kHz.
    SDL_AudioSpec have;
    SDL_zero(have);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        error = SDL_GetError();
        fill_ = nullptr;
        userdata_ = nullptr;
        return false;
    }
    device_ = id;
    return true;
}

bool AudioOutputDevice::resume(std::string& error) {
    if (device_ == 0) {
        error = "Audio device is not open";
        return false;
    }
    // SDL2 reports no failure here.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void AudioOutputDevice::close() {
    if (device_ == 0) {
        return;
    }
    // SDL waits for a running callback before the device goes away.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    fill_ = nullptr;
    userdata_ = nullptr;
}

void AudioOutputDevice::trampoline(void* self, std::uint8_t* buffer, int bytes) {
    if (bytes <= 0) {
        return;
    }
    // SDL2 hands over an uninitialised buffer; start from silence.
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    auto* device = static_cast<AudioOutputDevice*>(self);
    if (device->fill_) {
        device->fill_(device->userdata_, buffer, static_cast<std::size_t>(bytes));
    }
}

} // namespace halvek::platform
