// The Auto multi-GPU policy: engage the second GPU after 30 frames in a row
// above 70% of the frame budget, park it after 180 frames below 45%.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

enum class AutoPolicyEvent : std::uint8_t { None, Engaged, Parked };

inline constexpr const char* kAutoEngagedStatus = "Explicit unlinked Auto ACTIVE / primary exceeded 70% frame budget";
inline constexpr const char* kAutoParkedStatus = "Explicit unlinked GPU worker ready / Auto standby below 45% frame budget";
inline constexpr const char* kAutoStandbyStatus =
    "Explicit unlinked GPU worker ready / Auto standby until primary exceeds 70% frame budget";

// 1000 / limit milliseconds, or 4.0 ms without a limit.
float multiGpuFrameBudgetMs(std::uint32_t frameRateLimit);

struct MultiGpuAutoPolicy {
    static constexpr std::uint32_t kEngageFrames = 30;
    static constexpr std::uint32_t kParkFrames = 180;

    bool engaged = false;
    std::uint32_t overBudgetFrames = 0;
    std::uint32_t underBudgetFrames = 0;

    // Feeds one frame's primary GPU time in milliseconds.
    AutoPolicyEvent update(float gpuMs, std::uint32_t frameRateLimit);
};

// The line printed when the policy engages or parks the worker.
std::string autoPolicyLogLine(AutoPolicyEvent event, float gpuMs);

} // namespace halvek
