// Frame time clamp and frame-rate limit sleep of the run loops.
#include "render/vulkan/FramePacing.h"

#include <algorithm>

namespace halvek {

// 2e9 ns is 2.0 s and clamps to 0.05; zero or a negative span clamps to 0.0001.
float clampedFrameSeconds(std::int64_t nanoseconds) {
    const auto seconds = static_cast<float>(static_cast<double>(nanoseconds) / 1e9);
    return std::clamp(seconds, 0.0001f, 0.05f);
}

float realFrameSeconds(std::int64_t nanoseconds) {
    if (nanoseconds <= 0) return 0.0f;
    return static_cast<float>(static_cast<double>(nanoseconds) / 1e9);
}

// At 60 fps the period is 16,666,666 ns after integer division. A frame of 10,000,000 ns then
// sleeps 6,666,666 ns. A negative elapsed time sleeps 0.
std::uint64_t frameLimitSleepNs(std::uint32_t framesPerSecond, std::int64_t elapsedNanoseconds) {
    if (framesPerSecond == 0) return 0;
    const std::int64_t period = 1'000'000'000LL / framesPerSecond;
    if (elapsedNanoseconds < 0 || elapsedNanoseconds >= period) return 0;
    return static_cast<std::uint64_t>(period - elapsedNanoseconds);
}

} // namespace halvek
