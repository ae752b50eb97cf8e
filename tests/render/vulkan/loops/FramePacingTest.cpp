// The run loops' frame-time clamp and frame-rate limit sleep.
#include <gtest/gtest.h>

#include "render/vulkan/FramePacing.h"

namespace halvek {
namespace {

TEST(FramePacing, FrameTimeIsClampedForTheCallback) {
    struct Case {
        std::int64_t nanoseconds;
        float seconds;
    };
    const Case cases[] = {
        {200'000'000, 0.05f},     // a 0.2 s spike reaches the callback as 0.05
        {0, 0.0001f},             // two turns within the same instant
        {1'000, 0.0001f},         // within the same microsecond
        {16'666'667, 0.016666667f},
        {50'000'000, 0.05f},
        {-5, 0.0001f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(clampedFrameSeconds(c.nanoseconds), c.seconds) << c.nanoseconds;
    }
}

TEST(FramePacing, RealFrameTimeIsNotClamped) {
    struct Case {
        std::int64_t nanoseconds;
        float seconds;
    };
    const Case cases[] = {
        {2'000'000'000, 2.0f},  // a 0.5 FPS frame stays two seconds long
        {200'000'000, 0.2f},
        {16'666'667, 0.016666667f},
        {1'000, 0.000001f},
        {0, 0.0f},
        {-5, 0.0f},  // a clock that went back gives no time, not a negative one
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(realFrameSeconds(c.nanoseconds), c.seconds) << c.nanoseconds;
    }
}

TEST(FramePacing, LimitSleepsForTheRestOfThePeriod) {
    struct Case {
        std::uint32_t limit;
        std::int64_t elapsed;
        std::uint64_t sleep;
    };
    const Case cases[] = {
        {0, 0, 0},                       // no limit never sleeps
        {0, 5'000'000, 0},
        {60, 5'000'000, 11'666'666},     // period 16,666,666 ns (integer division)
        {120, 0, 8'333'333},
        {60, 16'666'666, 0},             // exactly the period: no sleep
        {60, 40'000'000, 0},             // a slow frame does not sleep
        {60, -1, 0},                     // a clock that went backwards
        {1'000'000'000, 0, 1},
        {4'000'000'000u, 0, 0},          // a period below a nanosecond
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameLimitSleepNs(c.limit, c.elapsed), c.sleep) << c.limit << " fps, " << c.elapsed << " ns";
    }
}

} // namespace
} // namespace halvek
