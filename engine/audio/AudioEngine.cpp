// The audio engine's facade over the mixer and the platform's playback device.
#include "engine/audio/AudioEngine.h"

#include "engine/audio/AudioClip.h"
#include "engine/audio/AudioFormat.h"
#include "engine/audio/AudioMixer.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/WavLoader.h"
#include "engine/core/TerminalText.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

namespace halvek {

// Everything the caller threads and the audio thread share lives here: `mutex` guards the clips,
// the voices, the listener and both id counters, and `mixCallback` reaches this struct directly
// through the device's userdata pointer.
struct AudioEngine::Impl {
    // The default playback device (not open when not started).
    platform::AudioOutputDevice device;
    std::string driverName;
    std::mutex mutex;
    AudioClipMap clips;
    AudioVoiceMap voices;
    std::uint32_t nextClipId = 1;
    std::uint32_t nextVoiceId = 1;
    AudioListener listener;
    // Set only when `init` started the subsystem itself; `shutdown` and a failing `init` stop the
    // subsystem only then, so a subsystem someone else started keeps running.
    bool subsystemStartedHere = false;
    // Mixing block of the audio thread, sized once before the device starts so
    // the callback never allocates; longer requests are mixed block by block.
    std::vector<float> mixBlock = std::vector<float>(platform::kAudioDeviceFramesPerCallback * kAudioChannels);
};

AudioEngine::AudioEngine() : impl_(std::make_unique<Impl>()) {}

AudioEngine::~AudioEngine() {
    // The device must be closed before `impl_` is destroyed, because the callback still holds a
    // pointer into it.
    shutdown();
}

bool AudioEngine::init() {
    Impl& s = *impl_;
    // An open device means `init` already succeeded, so a second call opens nothing new.
    if (s.device.isOpen()) {
        return true;
    }
    std::string error;
    if (!platform::audioSubsystemRunning()) {
        if (!platform::startAudioSubsystem(error)) {
            std::cerr << "[Audio] SDL audio init failed: " << error << '\n';
            return false;
        }
        s.subsystemStartedHere = true;
    }
    // The userdata is the heap `Impl`, whose address stays fixed for the engine's lifetime because
    // only `impl_` owns it.
    if (!s.device.open(&AudioEngine::mixCallback, &s, error)) {
        std::cerr << "[Audio] Open device failed: " << error << '\n';
        if (s.subsystemStartedHere) {
            platform::stopAudioSubsystem();
            s.subsystemStartedHere = false;
        }
        return false;
    }
    s.driverName = platform::currentAudioDriverName();
    if (s.driverName.empty()) {
        s.driverName = "unknown";
    }
    // If resuming fails, `shutdown` closes the device that was just opened and stops a subsystem
    // started here.
    if (!s.device.resume(error)) {
        std::cerr << "[Audio] Resume failed: " << error << '\n';
        shutdown();
        return false;
    }
    std::cout << "[Audio] Ready: " << s.driverName << " 48kHz stereo F32" << std::endl;
    return true;
}

std::uint32_t AudioEngine::loadWav(const std::string& path, const std::string& name) {
    // Decoding runs outside the lock; only the insertion takes it.
    platform::WavLoadResult loaded = platform::loadWavAsStereoFloat48k(path);
    switch (loaded.status) {
    case platform::WavLoadResult::Status::LoadFailed:
        std::cerr << "[Audio] WAV load failed " << terminalText(path) << ": " << terminalText(loaded.error) << '\n';
        return 0;
    case platform::WavLoadResult::Status::ConversionFailed:
        std::cerr << "[Audio] WAV conversion failed " << terminalText(path) << ": " << terminalText(loaded.error) << '\n';
        return 0;
    case platform::WavLoadResult::Status::Ok:
        break;
    }
    if (!loaded.note.empty()) std::cerr << "[Audio] " << loaded.note << ": " << terminalText(path) << '\n';
    AudioClip clip;
    clip.name = name.empty() ? path : name;
    // Taken before the move, since `loaded.samples` must not be read once its content has been
    // moved into the clip; for example, 96000 interleaved floats give 48000 frames.
    clip.frameCount = loaded.samples.size() / 2;
    clip.samples = std::move(loaded.samples);

    std::lock_guard lock(impl_->mutex);
    // Ids start at 1, so 0 can only mean failure.
    const std::uint32_t id = impl_->nextClipId++;
    impl_->clips.emplace(id, std::move(clip));
    return id;
}

std::uint32_t AudioEngine::startVoice(std::uint32_t clipId, const AudioVoiceParams& params) {
    Impl& s = *impl_;
    // A stopped engine returns 0 before the lock is taken; id 0 is never a valid clip.
    if (!s.device.isOpen() || clipId == 0) {
        return 0;
    }
    std::lock_guard lock(s.mutex);
    // The clip only has to exist now; if it is removed later, the mixer drops the voice on its
    // next pass.
    if (s.clips.find(clipId) == s.clips.end()) {
        return 0;
    }
    AudioVoice voice;
    // Voice ids only grow, so the id of a finished voice never names a newer one.
    voice.voiceId = s.nextVoiceId++;
    voice.clipId = clipId;
    voice.params = params;
    s.voices.emplace(voice.voiceId, voice);
    return voice.voiceId;
}

std::uint32_t AudioEngine::play(std::uint32_t clipId, float volume, float pitch, bool loop) {
    AudioVoiceParams params;
    params.volume = volume;
    params.pitch = pitch;
    params.loop = loop;
    // Because the voice is not spatial, the position and distances below have no effect on the
    // mix.
    params.spatial = false;
    params.position = glm::vec3(0.0f);
    params.minDistance = 1.0f;
    params.maxDistance = 24.0f;
    return startVoice(clipId, params);
}

void AudioEngine::setListener(const AudioListener& listener) {
    std::lock_guard lock(impl_->mutex);
    impl_->listener = listener;
}

void AudioEngine::setVoiceVolume(std::uint32_t voiceId, float volume) {
    std::lock_guard lock(impl_->mutex);
    // An unknown id is ignored, which includes a voice the mixer has already removed because it
    // ran out.
    const auto it = impl_->voices.find(voiceId);
    if (it != impl_->voices.end()) {
        it->second.params.volume = std::max(volume, 0.0f);
    }
}

void AudioEngine::setVoicePitch(std::uint32_t voiceId, float pitch) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->voices.find(voiceId);
    if (it != impl_->voices.end()) {
        // The same range, 0.25 to 4, that the mixer enforces again on each read.
        it->second.params.pitch = std::clamp(pitch, 0.25f, 4.0f);
    }
}

void AudioEngine::setVoicePosition(std::uint32_t voiceId, const glm::vec3& position) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->voices.find(voiceId);
    if (it != impl_->voices.end()) {
        it->second.params.position = position;
    }
}

void AudioEngine::stopVoice(std::uint32_t voiceId) {
    std::lock_guard lock(impl_->mutex);
    // Erasing an id that is not present changes nothing.
    impl_->voices.erase(voiceId);
}

void AudioEngine::stopAllVoices() {
    std::lock_guard lock(impl_->mutex);
    impl_->voices.clear();
}

void AudioEngine::shutdown() {
    // Safe to run twice, as when `shutdown` is called and the destructor calls it again. Voices
    // and clips are cleared first, so a callback that takes the lock afterwards mixes only
    // silence.
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        s.voices.clear();
        s.clips.clear();
    }
    // Not under the lock: closing waits for a running callback, which may be
    // waiting for the lock itself.
    s.device.close();
    if (s.subsystemStartedHere) {
        platform::stopAudioSubsystem();
        s.subsystemStartedHere = false;
    }
}

void AudioEngine::mixCallback(void* userdata, std::uint8_t* stream, std::size_t bytes) {
    // A null userdata or an empty request leaves the stream untouched.
    if (userdata == nullptr || bytes < 1) {
        return;
    }
    Impl& s = *static_cast<Impl*>(userdata);
    float* block = s.mixBlock.data();
    const std::size_t blockFrames = s.mixBlock.size() / kAudioChannels;
    // The request is mixed in pieces no larger than the preallocated `mixBlock`. For example, 20
    // bytes at 8 bytes per frame rounds up to 3 frames.
    std::size_t framesLeft = audioFramesForRequest(bytes);
    std::size_t written = 0;
    while (framesLeft > 0) {
        const std::size_t frames = std::min(framesLeft, blockFrames);
        {
            // The lock is held only while voices are mixed; clipping and copying run without it,
            // so caller threads wait less.
            std::lock_guard lock(s.mutex);
            mixVoices(s.clips, s.voices, s.listener, block, frames);
        }
        softClip(block, frames * kAudioChannels);
        // Only the last chunk can be cut short. In the 20-byte example, 3 frames make 24 bytes but
        // only 20 are copied, so half of the third frame is dropped.
        const std::size_t chunkBytes = std::min(frames * kAudioBytesPerFrame, bytes - written);
        std::memcpy(stream + written, block, chunkBytes);
        written += chunkBytes;
        framesLeft -= frames;
    }
}

} // namespace halvek
