// The window layer's precise delay and base path.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/window/PlatformWindow.h"

namespace halvek::platform {
namespace {

// Each delay is timed on the steady clock, which never runs backwards, so an elapsed time below
// the request can only mean an early wake; the zero case checks that an empty wait still returns.
TEST(PlatformWindow, PreciseDelayNeverWakesEarly) {
    using Clock = std::chrono::steady_clock;
    for (const std::uint64_t ns : {0ull, 200'000ull, 1'000'000ull, 3'000'000ull}) {
        const auto start = Clock::now();
        preciseDelayNs(ns);
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        EXPECT_GE(static_cast<std::uint64_t>(elapsed), ns);
    }
}

// The test binary's own file name is looked up under the returned folder, so the result must name
// the directory the running program sits in and end in a slash, letting a file name be appended
// directly.
TEST(PlatformWindow, BasePathIsTheProgramFolder) {
    const auto base = basePath();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->back(), '/');
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*base) / "platform_window_test"));
}

} // namespace
} // namespace halvek::platform
