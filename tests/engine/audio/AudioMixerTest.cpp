// The mixer as a plain function: cursors, loops, pitch, gain, panning and the
// soft clip, checked sample by sample without a device.
#include "engine/audio/AudioMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace halvek {
namespace {

// Scales the equal-power gains so that a centred voice gets gain 1 on each side. A hard pan then
// puts √2 times the sample on one side, for example 0.5 × 1.4142 ≈ 0.707.
constexpr float kSqrt2 = 1.4142135f;

// Frame i holds (i, -i): every read shows which clip position it came from.
AudioClip rampClip(std::uint64_t frames) {
    AudioClip clip;
    clip.name = "ramp";
    // The samples interleave left and right, so samples.size() is twice frameCount.
    clip.frameCount = frames;
    for (std::uint64_t i = 0; i < frames; ++i) {
        clip.samples.push_back(static_cast<float>(i));
        clip.samples.push_back(-static_cast<float>(i));
    }
    return clip;
}

// Every sample equals value, so each side's gain is the output divided by value.
AudioClip constantClip(std::uint64_t frames, float value) {
    AudioClip clip;
    clip.name = "constant";
    clip.frameCount = frames;
    clip.samples.assign(frames * 2, value);
    return clip;
}

// The expected left value of the ramp clip when read at a position. A fractional position such as
// 0.25 expects 0.25, which is a linear blend of frames 0 and 1.
float ramp(double position) { return static_cast<float>(position); }

AudioVoiceParams looping() {
    AudioVoiceParams p;
    p.loop = true;
    return p;
}

AudioVoiceParams withPitch(float pitch) {
    AudioVoiceParams p;
    p.pitch = pitch;
    return p;
}

AudioVoiceParams withVolume(float volume) {
    AudioVoiceParams p;
    p.volume = volume;
    return p;
}

// The distance cases use this range of 1 to 24. A distance of 12.5 lies half way, (12.5 − 1) / (24
// − 1) = 0.5, and the table expects a quarter of the gain there.
AudioVoiceParams spatialAt(glm::vec3 position) {
    AudioVoiceParams p;
    p.spatial = true;
    p.position = position;
    p.minDistance = 1.0f;
    p.maxDistance = 24.0f;
    return p;
}

AudioListener facing(glm::vec3 forward) {
    AudioListener l;
    l.forward = forward;
    return l;
}

// One output frame to check; frames that are not listed are not checked.
struct ExpectedFrame {
    std::size_t frame;
    float left;
    float right;
};

// One mix of a single voice: its clip, params and listener, the block length in frames, the frames
// to check, and whether the voice should still be in the map after the mix.
struct MixCase {
    std::string name;
    AudioClip clip;
    AudioVoiceParams params;
    AudioListener listener;
    std::size_t frames;
    std::vector<ExpectedFrame> expected;
    bool voiceRemains;
};

// Frames [first, last) of a clip read straight through, scaled by gain per side.
std::vector<ExpectedFrame> straightRead(std::size_t first, std::size_t last, double start, double step) {
    // Output frame i expects clip position start + step × (i − first), with the right side the
    // negative of the left. For example, straightRead(0, 16, 0, 4) expects positions 0, 4, … 60.
    std::vector<ExpectedFrame> out;
    for (std::size_t i = first; i < last; ++i) {
        const float v = ramp(start + step * static_cast<double>(i - first));
        out.push_back({i, v, -v});
    }
    return out;
}

std::vector<ExpectedFrame> silentFrames(std::size_t first, std::size_t last) {
    std::vector<ExpectedFrame> out;
    for (std::size_t i = first; i < last; ++i) {
        out.push_back({i, 0.0f, 0.0f});
    }
    return out;
}

// Appends b after a. a is taken by value, so the caller's vectors stay as they were.
std::vector<ExpectedFrame> join(std::vector<ExpectedFrame> a, const std::vector<ExpectedFrame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<MixCase> mixCases() {
    const float half = 0.5f;
    // Equal-power gains for a pan of -0.6 (source front-left at distance 0.5).
    const double leftLean = (-0.6 + 1.0) * 3.14159265358979 * 0.25;
    std::vector<MixCase> cases;

    // A 128-frame block over a 100-frame clip: frames 100 to 127 are silent, and the voice is
    // removed.
    cases.push_back({"non-looping clip ends after its last frame",
                     rampClip(100), {}, {}, 128,
                     join(straightRead(0, 100, 0.0, 1.0), silentFrames(100, 128)), false});
    // When the clip ends exactly at the end of the block, the voice stays. It is removed only when
    // a later block reads past the clip's end.
    cases.push_back({"clip that fills the block exactly is still alive",
                     rampClip(100), {}, {}, 100, straightRead(0, 100, 0.0, 1.0), true});
    // A 16-frame loop is expected to wrap without a crossfade: 40 frames read 0–15, 0–15, then
    // 0–7.
    cases.push_back({"16-frame loop wraps plainly",
                     rampClip(16), looping(), {}, 40,
                     join(join(straightRead(0, 16, 0.0, 1.0), straightRead(16, 32, 0.0, 1.0)),
                          straightRead(32, 40, 0.0, 1.0)),
                     true});
    // Output frame 14 blends clip frame 14 (weight 0.75) with frame 1 (weight 0.25). The weight
    // moves by 0.25 per frame until frame 16, and output frame 17 continues at clip frame 4. After
    // the first pass the loop therefore repeats every 13 frames.
    cases.push_back({"17-frame loop crossfades its last 4 frames and resumes at frame 4",
                     rampClip(17), looping(), {}, 20,
                     join(straightRead(0, 14, 0.0, 1.0),
                          {{14, 1 * 0.25f + 14 * 0.75f, -(1 * 0.25f + 14 * 0.75f)},
                           {15, 2 * 0.5f + 15 * 0.5f, -(2 * 0.5f + 15 * 0.5f)},
                           {16, 3 * 0.75f + 16 * 0.25f, -(3 * 0.75f + 16 * 0.25f)},
                           {17, 4, -4},
                           {18, 5, -5},
                           {19, 6, -6}}),
                     true});
    // The fade covers frames 45600 to 47999. At 46800, half way, frames 46800 and 1200 are
    // weighted 0.5 each. Output frame 48000 then continues at clip frame 2400.
    cases.push_back({"48000-frame loop crossfades over its last 2400 frames",
                     rampClip(48000), looping(), {}, 48002,
                     {{45599, 45599, -45599},
                      {45600, 45600, -45600},
                      {46800, 0.5f * 1200 + 0.5f * 46800, -(0.5f * 1200 + 0.5f * 46800)},
                      {47999, (2399.0f / 2400) * 2399 + (1.0f / 2400) * 47999,
                       -((2399.0f / 2400) * 2399 + (1.0f / 2400) * 47999)},
                      {48000, 2400, -2400},
                      {48001, 2401, -2401}},
                     true});
    // The expected step is 4, not 10. A 64-frame clip therefore ends after 16 output frames,
    // frames 16 to 19 are silent, and the voice is removed.
    cases.push_back({"pitch 10 plays at step 4",
                     rampClip(64), withPitch(10.0f), {}, 20,
                     join(straightRead(0, 16, 0.0, 4.0), silentFrames(16, 20)), false});
    // The expected step is 0.25, so 9 frames reach only position 2 and the voice stays.
    cases.push_back({"pitch 0 plays at step 0.25",
                     rampClip(64), withPitch(0.0f), {}, 9, straightRead(0, 9, 0.0, 0.25), true});
    // The expected output is zero, not the negated signal.
    cases.push_back({"negative volume is silent",
                     constantClip(64, half), withVolume(-2.0f), {}, 8, silentFrames(0, 8), true});
    // Under the default listener, a source at distance zero is centred, so each side gets the
    // sample 0.5 at gain 1.
    cases.push_back({"spatial voice at the listener plays at full gain, centred",
                     constantClip(64, half), spatialAt({0, 0, 0}), {}, 4,
                     {{0, half, half}, {3, half, half}}, true});
    cases.push_back({"spatial voice within minDistance keeps full gain, panned by direction",
                     constantClip(64, half), spatialAt({0.3f, 0, 0.4f}), {}, 1,
                     {{0, half * static_cast<float>(std::cos(leftLean)) * kSqrt2,
                       half * static_cast<float>(std::sin(leftLean)) * kSqrt2}},
                     true});
    // Exactly at maxDistance the gain is already zero, and beyond it the gain stays zero.
    cases.push_back({"spatial voice at maxDistance is silent",
                     constantClip(64, half), spatialAt({0, 0, 24}), {}, 2, silentFrames(0, 2), true});
    cases.push_back({"spatial voice beyond maxDistance is silent",
                     constantClip(64, half), spatialAt({0, 0, 40}), {}, 2, silentFrames(0, 2), true});
    cases.push_back({"spatial voice half way between the distances plays at a quarter",
                     constantClip(64, half), spatialAt({0, 0, 12.5f}), {}, 2,
                     {{0, half * 0.25f, half * 0.25f}, {1, half * 0.25f, half * 0.25f}}, true});
    // With the default listener, −X is hard right: the left side is 0 and the right is 0.5 × √2 ≈
    // 0.707.
    cases.push_back({"spatial voice straight to the right plays only on the right",
                     constantClip(64, half), spatialAt({-0.5f, 0, 0}), {}, 2,
                     {{0, 0.0f, half * kSqrt2}, {1, 0.0f, half * kSqrt2}}, true});
    // The forward vector's vertical 0.7 is dropped, leaving +X. A source on +Z is then hard right.
    cases.push_back({"turned listener: right follows the horizontal forward",
                     constantClip(64, half), spatialAt({0, 0, 0.5f}), facing({1, 0.7f, 0}), 1,
                     {{0, 0.0f, half * kSqrt2}}, true});
    // The source is at distance √0.5 ≈ 0.71, inside minDistance, so the gain stays full. Its pan
    // matches forward +Z, where −X is right.
    cases.push_back({"listener looking straight up falls back to forward +Z",
                     constantClip(64, half), spatialAt({-0.5f, 0.5f, 0}), facing({0, 1, 0}), 1,
                     {{0, 0.0f, half * kSqrt2}}, true});
    return cases;
}

TEST(AudioMixer, VoiceTable) {
    for (const MixCase& c : mixCases()) {
        SCOPED_TRACE(c.name);
        AudioClipMap clips;
        clips.emplace(1u, c.clip);
        AudioVoiceMap voices;
        AudioVoice voice;
        voice.voiceId = 7;
        voice.clipId = 1;
        voice.params = c.params;
        voices.emplace(7u, voice);

        std::vector<float> out(c.frames * 2, 123.0f); // the mixer must overwrite stale data
        mixVoices(clips, voices, c.listener, out.data(), c.frames);

        for (const ExpectedFrame& e : c.expected) {
            // The tolerance grows with the value: ramp frames near 48001 allow about 4.8, and
            // small values allow 1e-4.
            const float tolerance = 1e-4f * std::max(1.0f, std::fabs(e.left));
            EXPECT_NEAR(out[2 * e.frame], e.left, tolerance) << "left of frame " << e.frame;
            EXPECT_NEAR(out[2 * e.frame + 1], e.right, tolerance) << "right of frame " << e.frame;
        }
        // Whether the voice is still in the map shows whether the mixer removed it during this
        // block.
        EXPECT_EQ(voices.count(7u) == 1, c.voiceRemains);
    }
}

// Converts a request in bytes to stereo float frames of 8 bytes each, rounding up: 9 bytes give 2
// frames, and 8192 bytes give 1024.
TEST(AudioMixer, RequestSizeInFrames) {
    const std::vector<std::pair<std::size_t, std::size_t>> table = {
        {0, 0}, {1, 1}, {3, 1}, {8, 1}, {9, 2}, {16, 2}, {8192, 1024}};
    for (const auto& [bytes, frames] : table) {
        EXPECT_EQ(audioFramesForRequest(bytes), frames) << bytes << " bytes";
    }
}

// 32 stereo frames cover all 64 floats, so any leftover 0.75 would fail.
TEST(AudioMixer, NoVoicesGivesSilence) {
    AudioClipMap clips;
    AudioVoiceMap voices;
    std::vector<float> out(64, 0.75f);
    mixVoices(clips, voices, {}, out.data(), 32);
    for (float v : out) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST(AudioMixer, DeadVoicesAreRemovedWithoutSound) {
    AudioClipMap clips;
    clips.emplace(1u, constantClip(32, 0.5f));
    // A clip with no samples and a frameCount of 0.
    clips.emplace(2u, AudioClip{"empty", {}, 0});
    AudioVoiceMap voices;
    // Pairs of clip id and playing flag. Each of the three voices is dead for a different reason.
    const std::vector<std::pair<std::uint32_t, bool>> dead = {
        {1, false}, // stopped
        {2, true},  // clip has no frames
        {9, true},  // clip missing
    };
    std::uint32_t id = 1;
    for (const auto& [clipId, playing] : dead) {
        AudioVoice v;
        v.voiceId = id;
        v.clipId = clipId;
        v.playing = playing;
        voices.emplace(id++, v);
    }
    std::vector<float> out(16, 1.0f);
    mixVoices(clips, voices, {}, out.data(), 8);
    // All three voices are gone after one mix, and all 16 floats were written as zero.
    EXPECT_TRUE(voices.empty());
    for (float v : out) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST(AudioMixer, VoicesAddUpAndTheSumIsSoftClipped) {
    AudioClipMap clips;
    clips.emplace(1u, constantClip(16, 1.5f));
    AudioVoiceMap voices;
    for (std::uint32_t id : {1u, 2u}) {
        AudioVoice v;
        v.voiceId = id;
        v.clipId = 1;
        voices.emplace(id, v);
    }
    std::vector<float> out(4);
    mixVoices(clips, voices, {}, out.data(), 2);
    // mixVoices leaves the sum unclipped: two voices of 1.5 give 3.0. softClip then applies tanh,
    // and tanh(3) ≈ 0.995055.
    EXPECT_NEAR(out[0], 3.0f, 1e-5f);
    softClip(out.data(), out.size());
    EXPECT_NEAR(out[0], 0.995055f, 1e-5f);
    EXPECT_NEAR(out[3], std::tanh(3.0f), 1e-6f);

    std::vector<float> values = {0.0f, -3.0f, 0.25f};
    softClip(values.data(), values.size());
    // Zero stays exactly zero, the sign is kept, and small values pass almost unchanged.
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_NEAR(values[1], -0.995055f, 1e-5f);
    EXPECT_NEAR(values[2], std::tanh(0.25f), 1e-7f);
}

TEST(AudioMixer, BlockByBlockMatchesOneLongMix) {
    // The callback mixes long requests in blocks; the result must not depend on that.
    AudioClipMap clips;
    clips.emplace(1u, rampClip(50));
    AudioVoice v;
    v.voiceId = 1;
    v.clipId = 1;
    v.params.loop = true;
    // A pitch of 0.7 gives fractional cursor positions, and 300 frames wrap the 50-frame loop
    // several times. So both interpolation and the wrap point must carry across block edges.
    v.params.pitch = 0.7f;
    AudioVoiceMap whole{{1u, v}};
    AudioVoiceMap blocks{{1u, v}};

    std::vector<float> one(2 * 300);
    mixVoices(clips, whole, {}, one.data(), 300);
    std::vector<float> pieces(2 * 300);
    // Blocks of 64 frames start at 0, 64, … 256, and the last block is 300 − 256 = 44 frames.
    for (std::size_t at = 0; at < 300; at += 64) {
        mixVoices(clips, blocks, {}, pieces.data() + 2 * at, std::min<std::size_t>(64, 300 - at));
    }
    // Exact equality, with no tolerance: the two ways of mixing must give identical floats.
    EXPECT_EQ(one, pieces);
}

} // namespace
} // namespace halvek
