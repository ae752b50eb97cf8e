// The editor run loop's frame pacing at limits of 60 and 120 frames per
// second (mean and 99th-percentile frame period over 240 turns of a small
// window with a UI frame), and the CPU ray-tracing path's per-frame cost:
// every object's shadow, occlusion and reflection over 500 to 5,000 boxes.
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <imgui.h>

#include "render/raytracing/SoftwareRayTracing.h"
#include "render/vulkan/VulkanContext.h"

namespace {

void BM_EditorLoopPacing(benchmark::State& state) {
    // The limit comes from the registered Args, 60 or 120, so it is never zero where target_ms
    // divides by it below.
    const auto limit = static_cast<std::uint32_t>(state.range(0));
    halvek::VulkanContext context;
    halvek::RenderBackendConfig config;
    config.title = "Halvek pacing benchmark";
    config.width = 320;
    config.height = 240;
    config.frameRateLimit = limit;
    // A backend that does not start skips the benchmark with an error and returns before any
    // counter is set.
    if (!context.initialize(config)) {
        state.SkipWithError("backend failed to start");
        return;
    }
    using Clock = std::chrono::steady_clock;
    constexpr int kTurns = 240;
    // Periods gather across iterations; with Iterations(1) there is a single run of the loop, so
    // they hold one run's periods.
    std::vector<double> periods;
    for (auto _ : state) {
        std::vector<Clock::time_point> starts;
        starts.reserve(kTurns + 1);
        // Each turn stamps the time first, so a period spans from one turn's start to the next,
        // with any pacing wait included.
        const int result = context.runEditor([&](float, const halvek::InputState&, halvek::RenderFrame& frame) {
            starts.push_back(Clock::now());
            ImGui::Text("turn %d", static_cast<int>(starts.size()));
            frame.drawItems.emplace_back();
            // The check follows the push: calls 1 to 240 return true and the 241st is the first to
            // return false, which is why starts reserves kTurns + 1.
            return starts.size() <= kTurns;
        });
        if (result != 0) {
            state.SkipWithError("run loop failed");
            return;
        }
        // Differences start at i = 1: 241 stamps give 240 periods, in milliseconds.
        for (std::size_t i = 1; i < starts.size(); ++i) {
            periods.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
        }
    }
    // Sorting is needed for the percentile index below; the mean does not depend on order.
    std::sort(periods.begin(), periods.end());
    double sum = 0.0;
    for (double p : periods) sum += p;
    state.counters["mean_ms"] = periods.empty() ? 0.0 : sum / static_cast<double>(periods.size());
    // The index is integer arithmetic: 240 periods give 240 * 99 / 100 = 237, the third-largest
    // period.
    state.counters["p99_ms"] = periods.empty() ? 0.0 : periods[periods.size() * 99 / 100];
    state.counters["target_ms"] = 1000.0 / static_cast<double>(limit);
}
// UseRealTime reports wall time, since a paced loop spends part of each turn waiting rather than
// on the CPU.
BENCHMARK(BM_EditorLoopPacing)->Arg(60)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuRayTracingPath(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    // A fixed seed draws the same sequence of positions and sizes on every run and for every
    // count.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-60.0f, 60.0f);
    std::uniform_real_distribution<float> size(0.5f, 3.0f);
    halvek::PreparedRenderFrame prepared;
    // The camera sits 8 up and 10 behind the -60 edge of the field the boxes are spread over, with
    // x and z drawn from -60 to 60.
    prepared.frame.cameraPosition = {0.0f, 8.0f, -70.0f};
    for (std::size_t i = 0; i < count; ++i) {
        halvek::DrawItem item;
        // The y offset reuses the size range, so every box's origin is lifted 0.5 to 3 above y =
        // 0.
        item.model = glm::translate(glm::mat4(1.0f), glm::vec3(position(random), size(random), position(random))) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(size(random), size(random), size(random)));
        item.itemId = static_cast<std::uint32_t>(i + 1);
        prepared.allItems.push_back(item);
    }
    halvek::RayTracingSettings settings;
    settings.enabled = true;
    settings.mode = 4;
    for (auto _ : state) {
        // The boxes are rebuilt inside the timed loop, so building them counts toward each frame's
        // cost.
        const std::vector<halvek::SoftwareRtBox> boxes = halvek::buildSoftwareRtAabbs(prepared);
        float sum = 0.0f;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const glm::vec4 shaded = halvek::shadeSoftwareRt(prepared.frame, boxes, i, settings);
            sum += shaded.x + shaded.y + shaded.z;
        }
        // Passing the sum to DoNotOptimize keeps the shading calls from being dropped as unused.
        benchmark::DoNotOptimize(sum);
    }
    // Items are the objects shaded, so the rate reads as objects per second over all iterations.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_CpuRayTracingPath)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
