// What a drag of the Graphics panel's sharpening slider costs per frame: for
// 2 s every frame draws a scene of 200 boxes at 960 x 540 and, while "dragging", hands
// the upscaling settings with a new sharpness to the backend, as the slider
// does each frame its value moves. The yardstick draws the same frames
// without the settings change. Counters: mean, 95th percentile and worst
// frame in milliseconds, and the frames slower than 50 ms. It opens a
// window: run it under scripts/with-display.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/vulkan/VulkanContext.h"

namespace {

halvek::VulkanContext* sharedContext() {
    static std::unique_ptr<halvek::VulkanContext> context = [] {
        auto created = std::make_unique<halvek::VulkanContext>();
        halvek::RenderBackendConfig config;
        config.title = "Halvek sharpening drag benchmark";
        config.width = 960;
        config.height = 540;
        config.frameRateLimit = 0;
        if (!created->initialize(config)) created.reset();
        return created;
    }();
    return context.get();
}

halvek::RenderFrame boxes() {
    halvek::RenderFrame frame;
    const glm::vec3 eye(0.0f, 25.0f, -40.0f);
    frame.cameraPosition = eye;
    frame.viewProjection = glm::perspective(1.0f, 960.0f / 540.0f, 0.1f, 400.0f) *
                           glm::lookAt(eye, glm::vec3(0.0f, 0.0f, 10.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    for (int z = 0; z < 10; ++z) {
        for (int x = 0; x < 20; ++x) {
            halvek::DrawItem item;
            item.model = glm::translate(glm::mat4(1.0f), glm::vec3(x - 10.0f, 0.0f, z) * 1.2f);
            item.color = glm::vec4(0.3f + 0.01f * x, 0.5f, 0.2f + 0.02f * z, 1.0f);
            item.boundsRadius = 0.87f;
            frame.drawItems.push_back(item);
        }
    }
    return frame;
}

// Two seconds of frames; range(0) = 1 moves the slider every frame,
// range(1) = 1 has upscaling enabled (the slider's usual situation).
void BM_SharpeningDrag(benchmark::State& state) {
    halvek::VulkanContext* context = sharedContext();
    if (!context) {
        state.SkipWithError("no Vulkan window: run under scripts/with-display.sh");
        return;
    }
    const bool dragging = state.range(0) != 0;
    halvek::UpscalingSettings settings;
    settings.enabled = state.range(1) != 0;
    settings.sharpness = 0.2f;
    std::string message;
    context->applyUpscalingSettings(settings, message);
    const halvek::RenderFrame frame = boxes();
    for (int i = 0; i < 20; ++i) context->drawFrame(&frame);  // warm-up
    std::vector<double> frameMs;
    double applyMs = 0.0;
    double applyMaxMs = 0.0;
    for (auto _ : state) {
        frameMs.clear();
        const auto start = std::chrono::steady_clock::now();
        int step = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            const auto begin = std::chrono::steady_clock::now();
            if (dragging) {
                settings.sharpness = static_cast<float>((step++ % 100)) / 100.0f;
                context->applyUpscalingSettings(settings, message);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
                applyMs += ms;
                applyMaxMs = std::max(applyMaxMs, ms);
            }
            if (!context->drawFrame(&frame)) {
                state.SkipWithError("drawFrame failed");
                return;
            }
            frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double ms : frameMs) sum += ms;
    state.counters["frames"] = static_cast<double>(frameMs.size());
    state.counters["mean_ms"] = sum / static_cast<double>(frameMs.size());
    state.counters["p95_ms"] = sorted[sorted.size() * 95 / 100];
    state.counters["max_ms"] = sorted.back();
    state.counters["apply_mean_ms"] = applyMs / static_cast<double>(frameMs.size());
    state.counters["apply_max_ms"] = applyMaxMs;
    state.counters["over_50ms"] =
        static_cast<double>(std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 50.0; }));
    settings.sharpness = 0.2f;
    context->applyUpscalingSettings(settings, message);
}
BENCHMARK(BM_SharpeningDrag)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"drag", "upscaling"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
