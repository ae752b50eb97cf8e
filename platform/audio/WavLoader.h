// WAV files decoded and converted to the engine's format: interleaved 32-bit
// float stereo at 48 kHz.
#pragma once

#include <string>
#include <vector>

namespace halvek::platform {

struct WavLoadResult {
    enum class Status { Ok, LoadFailed, ConversionFailed };
    Status status = Status::LoadFailed;
    std::string error;           // the platform's reason when not Ok
    std::vector<float> samples;  // left, right, left, right, ...
};

// Works without the audio subsystem running; safe to call from any thread
// other than the audio thread.
WavLoadResult loadWavAsStereoFloat48k(const std::string& path);

} // namespace halvek::platform
