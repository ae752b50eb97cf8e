// WAV files decoded and converted to the engine's format: interleaved 32-bit
// float stereo at 48 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek::platform {

struct WavLoadResult {
    enum class Status { Ok, LoadFailed, ConversionFailed };
    Status status = Status::LoadFailed;
    std::string error;           // the platform's reason when not Ok
    std::string note;            // when Ok but cut to kWavMaxSeconds: what was cut
    std::vector<float> samples;  // left, right, left, right, ...
};

// The longest sound a clip keeps: two minutes, which at 48 kHz float stereo
// is 44 MiB. A longer file loads its first two minutes, with a note saying
// so; the rest is never decoded.
inline constexpr std::uint32_t kWavMaxSeconds = 120;

// The sample rates a WAV file may have. Resampling to 48 kHz turns each
// source frame into at most 48000 / kWavMinSampleRate frames, so a clip
// takes memory in proportion to the file's bytes.
inline constexpr int kWavMinSampleRate = 8000;
inline constexpr int kWavMaxSampleRate = 384000;

// Works without the audio subsystem running; safe to call from any thread
// other than the audio thread. A file whose sample rate lies outside
// kWavMinSampleRate..kWavMaxSampleRate fails to load; one longer than
// kWavMaxSeconds is cut to that length.
WavLoadResult loadWavAsStereoFloat48k(const std::string& path);

} // namespace halvek::platform
