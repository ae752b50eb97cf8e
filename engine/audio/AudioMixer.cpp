// Mixing of all voices into one block of stereo frames.
#include "engine/audio/AudioMixer.h"

#include "engine/audio/AudioFormat.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Scales equal-power pan gains so that a centred sound keeps gain 1 per side.
constexpr double kCentreGain = 1.4142135;
// At 48000 Hz, 2400 frames is 50 ms of crossfade.
constexpr std::uint64_t kMaxLoopCrossfadeFrames = 2400;

struct StereoSample {
    float left;
    float right;
};

// Linear interpolation between frame k and the next one (held at the clip's end).
inline StereoSample readFrame(const float* samples, std::uint64_t frameCount, std::uint64_t k, float frac) {
    // `frameCount` must be at least 1, or `frameCount - 1` wraps; `mixVoices` drops empty clips
    // before any read. An index past the end reads the last frame.
    k = std::min(k, frameCount - 1);
    const std::uint64_t next = std::min(k + 1, frameCount - 1);
    const float l0 = samples[2 * k];
    const float r0 = samples[2 * k + 1];
    const float l1 = samples[2 * next];
    const float r1 = samples[2 * next + 1];
    // For example, l0 = 0.2, l1 = 0.6 and frac = 0.25 give 0.3.
    return {l0 + (l1 - l0) * frac, r0 + (r1 - r0) * frac};
}

// Comparisons written so that NaN lands on the lower bound.
inline double clampPitch(float pitch) {
    if (pitch >= 4.0f) {
        return 4.0;
    }
    return pitch > 0.25f ? static_cast<double>(pitch) : 0.25;
}

struct VoiceGains {
    float left;
    float right;
};

// Distance attenuation is quadratic between the min and max distance. With min 1, max 24 and a
// distance of 12.5, t = 0.5 and the gain is multiplied by 0.25. Pan comes from horizontal offsets
// only.
VoiceGains voiceGains(const AudioVoiceParams& params, const AudioListener& listener, const glm::vec3& right) {
    float gain = std::max(params.volume, 0.0f);
    float pan = 0.0f;
    if (params.spatial) {
        const glm::vec3 d = params.position - listener.position;
        // These floors keep `maxD - minD` at 0.01 or more, so the division never divides by zero.
        const float minD = std::max(params.minDistance, 0.01f);
        const float maxD = std::max(params.maxDistance, minD + 0.01f);
        const float t = std::clamp((glm::length(d) - minD) / (maxD - minD), 0.0f, 1.0f);
        gain *= (1.0f - t) * (1.0f - t);
        // A source straight above or below the listener has h ≈ 0 and stays centred.
        const float h = std::sqrt(d.x * d.x + d.z * d.z);
        if (h > 0.0001f) {
            pan = std::clamp((d.x * right.x + d.z * right.z) / h, -1.0f, 1.0f);
        }
    }
    // Pan -1..1 maps to angles 0..π/2. At the centre, cos and sin are both 0.7071, and times
    // 1.4142 each gives 1. At pan 1, left is 0 and right is 1.414.
    const double angle = (static_cast<double>(pan) + 1.0) * kPi * 0.25;
    return {gain * static_cast<float>(std::cos(angle) * kCentreGain),
            gain * static_cast<float>(std::sin(angle) * kCentreGain)};
}

// Adds one voice into out; returns false when the voice ran out.
bool mixVoice(const AudioClip& clip, AudioVoice& voice, const VoiceGains& gains, float* out, std::size_t frames) {
    const std::uint64_t n = clip.frameCount;
    const double frameCount = static_cast<double>(n);
    const float* samples = clip.samples.data();
    const bool loop = voice.params.loop;
    const double step = clampPitch(voice.params.pitch);
    // Only loops of at least 17 frames crossfade, over their last quarter capped at 2400 frames.
    // For example, n = 4000 gives fade = 1000 and fadeStart = 3000.
    const std::uint64_t fade = (loop && n >= 17) ? std::min(n / 4, kMaxLoopCrossfadeFrames) : 0;
    const std::uint64_t fadeStart = n - fade;
    const double fadeStartD = static_cast<double>(fadeStart);
    double cursor = voice.cursor;

    for (std::size_t i = 0; i < frames; ++i) {
        // Written as a negated comparison so that a NaN cursor also enters this branch.
        if (!(cursor < frameCount)) {
            if (!loop) {
                voice.cursor = cursor;
                voice.playing = false;
                return false;
            }
            if (fade == 0 || fade >= n) {
                cursor = std::fmod(cursor, frameCount);
            } else {
                // The wrap lands at `fade` rather than 0, because the first `fade` frames were
                // already heard blended into the tail. With n = 4000 and fade = 1000, a cursor of
                // 4000.5 becomes 1000.5, so the loop repeats every 3000 frames.
                cursor = std::fmod(std::max(cursor - frameCount, 0.0), static_cast<double>(n - fade)) + static_cast<double>(fade);
            }
            if (!(cursor >= 0.0)) {
                cursor = 0.0; // a NaN cursor restarts the clip
            }
        }
        const std::uint64_t k = static_cast<std::uint64_t>(cursor);
        StereoSample s = readFrame(samples, n, k, static_cast<float>(cursor - static_cast<double>(k)));
        // Inside the tail, the head frame at `cursor - fadeStart` is blended in with a weight that
        // rises from 0 to 1. At cursor 3500, u = 500 and w = 0.5, so the output at the wrap
        // matches the frame the cursor jumps to.
        if (fade > 0 && k >= fadeStart) {
            const double u = cursor - fadeStartD;
            const std::uint64_t j = static_cast<std::uint64_t>(u);
            const StereoSample head = readFrame(samples, n, j, static_cast<float>(u - static_cast<double>(j)));
            const float w = std::clamp(static_cast<float>(u / static_cast<double>(fade)), 0.0f, 1.0f);
            s.left = head.left * w + s.left * (1.0f - w);
            s.right = head.right * w + s.right * (1.0f - w);
        }
        out[2 * i] += s.left * gains.left;
        out[2 * i + 1] += s.right * gains.right;
        cursor += step;
    }
    // The cursor is stored so the next callback resumes exactly where this one stopped, including
    // the fractional part.
    voice.cursor = cursor;
    return true;
}

} // namespace

std::size_t audioFramesForRequest(std::size_t bytes) {
    if (bytes < 1) {
        return 0;
    }
    return std::max<std::size_t>((bytes + kAudioBytesPerFrame - 1) / kAudioBytesPerFrame, 1);
}

void mixVoices(const AudioClipMap& clips, AudioVoiceMap& voices, const AudioListener& listener,
               float* out, std::size_t frames) {
    if (frames > 0) {
        // Zeroing first lets each voice add into the block.
        std::memset(out, 0, frames * 2 * sizeof(float));
    }

    // The forward vector is flattened onto the horizontal plane. When the listener looks straight
    // up or down, +z is used instead.
    glm::vec3 f = listener.forward;
    f.y = 0.0f;
    const float length = glm::length(f);
    f = (length < 0.0001f) ? glm::vec3(0.0f, 0.0f, 1.0f) : f / length;
    // For forward (0,0,1), this gives (-1,0,0).
    const glm::vec3 right(-f.z, 0.0f, f.x);

    for (auto it = voices.begin(); it != voices.end();) {
        AudioVoice& voice = it->second;
        bool alive = voice.playing;
        if (alive) {
            const auto clip = clips.find(voice.clipId);
            // A voice is dropped when its clip is missing, empty, or holds fewer than two floats
            // per frame, so `readFrame` never reads past the end of the samples.
            if (clip == clips.end() || clip->second.frameCount == 0 ||
                clip->second.samples.size() < clip->second.frameCount * 2) {
                alive = false;
            } else {
                alive = mixVoice(clip->second, voice, voiceGains(voice.params, listener, right), out, frames);
            }
        }
        // Erasing frees the voice's node but never allocates.
        it = alive ? std::next(it) : voices.erase(it);
    }
}

void softClip(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Outputs stay strictly inside (-1, 1). For example, 1.0 becomes 0.76 and 3.0 becomes
        // 0.995.
        samples[i] = std::tanh(samples[i]);
    }
}

} // namespace halvek
