// The standalone run loop: empty frames for smoke tests and benchmarks.
#include "render/vulkan/VulkanContext.h"

#include <chrono>
#include <iostream>
#include <limits>

#include "platform/window/PlatformWindow.h"
#include "render/swapchain/SwapchainChoice.h"

namespace halvek {

// Returns 2 when not initialized, 3 when a frame fails to draw, and 0 otherwise.
int VulkanContext::runStandalone(bool smokeTest, double benchmarkSeconds) {
    if (!initialized_) return 2;
    using Clock = std::chrono::steady_clock;
    const bool benchmark = benchmarkSeconds > 0.0;
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    std::uint64_t intervalFrames = 0;
    auto intervalStart = start;
    double minimumRate = std::numeric_limits<double>::max();
    double maximumRate = 0.0;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

    bool running = true;
    while (running) {
        const auto frameStart = Clock::now();
        platform::Event event;
        bool quit = false;
        // All waiting events are drained each frame; only quit and window close end the loop.
        while (platform::pollEvent(event)) {
            if (event.kind == platform::Event::Kind::Quit || event.kind == platform::Event::Kind::WindowClose) {
                quit = true;
            }
        }
        if (quit) break;
        if (!drawFrame(nullptr)) return 3;
        ++frames;
        ++intervalFrames;
        // A smoke test stops after its fourth frame.
        if (smokeTest && frames >= 4) running = false;
        if (benchmark) {
            const auto t = Clock::now();
            const double interval = seconds(t - intervalStart);
            if (interval >= 1.0) {
                // The rate covers an interval of at least one second, e.g. 130 frames in 1.04 s
                // gives 125 fps.
                const double rate = static_cast<double>(intervalFrames) / interval;
                minimumRate = std::min(minimumRate, rate);
                maximumRate = std::max(maximumRate, rate);
                std::cout << "[Benchmark] interval_fps=" << rate << '\n';
                intervalStart = t;
                intervalFrames = 0;
            }
            // A benchmark ignores the frame-rate limit and runs until its time is up.
            if (seconds(t - start) >= benchmarkSeconds) running = false;
        } else if (running && config_.frameRateLimit != 0) {
            // A 60 fps limit gives a 16,666,666 ns period; the frame sleeps whatever part of it
            // the draw left.
            const std::int64_t period = 1'000'000'000LL / config_.frameRateLimit;
            const std::int64_t elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - frameStart).count();
            if (elapsed >= 0 && elapsed < period) platform::preciseDelayNs(static_cast<std::uint64_t>(period - elapsed));
        }
    }
    // The device goes idle before returning so no frame is still in flight.
    vkDeviceWaitIdle(gpu_.device());
    if (!benchmark) return 0;

    const double total = seconds(Clock::now() - start);
    const double average = total > 0.0 ? static_cast<double>(frames) / total : 0.0;
    // Without one full one-second interval, minimum and maximum both fall back to the average.
    if (minimumRate == std::numeric_limits<double>::max()) minimumRate = average;
    if (maximumRate == 0.0) maximumRate = average;
    std::cout << "[Benchmark] frames=" << frames << " seconds=" << total << " avg_fps=" << average
              << " ms_per_frame=" << (average > 0.0 ? 1000.0 / average : 0.0) << " min_1s_fps=" << minimumRate
              << " max_1s_fps=" << maximumRate
              << " present=" << presentModeName(swapchain_.presentMode()) << '\n';
    std::cout.flush();
    return 0;
}

} // namespace halvek
