// Time to mix one 1,024-frame callback (21.3 ms of sound at 48 kHz) with 1, 32
// and 256 voices, reported also as a share of that period. Goal: 256 voices
// under 10% of the period.
#include "engine/audio/AudioMixer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kFrames = 1024;
constexpr double kPeriodSeconds = static_cast<double>(kFrames) / 48000.0;

halvek::AudioClip toneClip(std::uint64_t frames, float frequency) {
    halvek::AudioClip clip;
    clip.frameCount = frames;
    clip.samples.resize(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const float v = 0.3f * std::sin(6.2831853f * frequency * static_cast<float>(i) / 48000.0f);
        clip.samples[2 * i] = v;
        clip.samples[2 * i + 1] = -v;
    }
    return clip;
}

void BM_MixOneCallback(benchmark::State& state) {
    const int voiceCount = static_cast<int>(state.range(0));
    halvek::AudioClipMap clips;
    for (std::uint32_t c = 1; c <= 8; ++c) {
        clips.emplace(c, toneClip(48000 + c * 977, 110.0f * static_cast<float>(c)));
    }
    // Every voice loops, so the count stays the same; odd pitches keep the
    // cursors fractional, half the voices are spatial.
    halvek::AudioVoiceMap voices;
    for (int v = 1; v <= voiceCount; ++v) {
        halvek::AudioVoice voice;
        voice.voiceId = static_cast<std::uint32_t>(v);
        voice.clipId = static_cast<std::uint32_t>(1 + v % 8);
        voice.params.loop = true;
        voice.params.pitch = 0.8f + 0.013f * static_cast<float>(v % 29);
        voice.params.volume = 0.05f;
        voice.params.spatial = (v % 2) == 0;
        voice.params.position = {static_cast<float>(v % 11) - 5.0f, 0.0f, static_cast<float>(v % 13)};
        voice.cursor = 331.0 * v;
        voices.emplace(voice.voiceId, voice);
    }
    halvek::AudioListener listener;
    std::mutex mutex;
    std::vector<float> block(kFrames * 2);

    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            halvek::mixVoices(clips, voices, listener, block.data(), kFrames);
        }
        halvek::softClip(block.data(), block.size());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Time per callback as a percentage of the 21.3 ms it has to fill.
    state.counters["period_pct"] =
        100.0 * seconds / (static_cast<double>(state.iterations()) * kPeriodSeconds);
}
BENCHMARK(BM_MixOneCallback)->Arg(1)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
