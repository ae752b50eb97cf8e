// The run loops' timing rules: the frame time handed to a frame callback and
// the sleep that holds a loop to its frame-rate limit.
#pragma once

#include <cstdint>

namespace halvek {

// Seconds between two frame starts as the callback sees them: clamped to
// [0.0001, 0.05] so a debugger stop or a long load reaches it as 0.05.
float clampedFrameSeconds(std::int64_t nanoseconds);
// The same span as it really was, unclamped (a negative span gives 0): what a
// frame counter or the edit camera needs, which must follow the wall clock.
float realFrameSeconds(std::int64_t nanoseconds);

// Nanoseconds to sleep after a frame that took `elapsedNanoseconds` from its
// start, under a limit of `framesPerSecond` (0 = none): the rest of the period
// 10^9 / limit, or 0 when there is no limit or the frame already took longer.
std::uint64_t frameLimitSleepNs(std::uint32_t framesPerSecond, std::int64_t elapsedNanoseconds);

} // namespace halvek
