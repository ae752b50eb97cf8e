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
    std::string note;            // when Ok but cut to kWavMaxClipFrames: what was cut
    std::vector<float> samples;  // left, right, left, right, ...
};

// The longest sound a clip keeps: kWavMaxSeconds at 48 kHz, i.e.
// kWavMaxClipFrames float stereo frames, 44 MiB, whatever the file's rate,
// channel count or format. A longer file loads its first frames up to that,
// with a note saying so; the rest of the file is never read or decoded. The
// file is read and decoded in pieces of a few hundred KiB, so loading costs
// the clip plus those pieces.
inline constexpr std::uint32_t kWavMaxSeconds = 120;
inline constexpr std::uint64_t kWavMaxClipFrames = std::uint64_t{kWavMaxSeconds} * 48000;
inline constexpr std::uint64_t kWavMaxClipBytes = kWavMaxClipFrames * 2 * sizeof(float);

// The sample rates a WAV file may have. Resampling to 48 kHz turns each
// source frame into at most 48000 / kWavMinSampleRate frames, so a clip
// takes memory in proportion to the file's bytes.
inline constexpr int kWavMinSampleRate = 8000;
inline constexpr int kWavMaxSampleRate = 384000;

// Works without the audio subsystem running; safe to call from any thread
// other than the audio thread. A file whose sample rate lies outside
// kWavMinSampleRate..kWavMaxSampleRate fails to load; one longer than
// kWavMaxClipFrames is cut to that length.
WavLoadResult loadWavAsStereoFloat48k(const std::string& path);

} // namespace halvek::platform
