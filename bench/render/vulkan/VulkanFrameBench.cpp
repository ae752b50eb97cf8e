// Frames of 10,000 built-in boxes at 1280 x 720: frames per second and the
// CPU time to prepare and record one frame, with instancing and indirect
// draws on and off; and the standalone loop's benchmark mode.
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "render/vulkan/VulkanContext.h"

namespace {

// The window and device are made on the first call and shared by every benchmark. Static
// initialisation runs once, so a failed start stays null for the whole process.
halvek::VulkanContext* sharedContext() {
    static std::unique_ptr<halvek::VulkanContext> context = [] {
        auto created = std::make_unique<halvek::VulkanContext>();
        halvek::RenderBackendConfig config;
        config.title = "Halvek render benchmark";
        config.width = 1280;
        config.height = 720;
        config.frameRateLimit = 0;
        // Resetting on failure lets callers test for null instead of using a context that did not
        // start.
        if (!created->initialize(config)) created.reset();
        return created;
    }();
    return context.get();
}

// A 100×100 grid spaced 1.2 units gives 10,000 boxes: x runs from -60 to 58.8 and z from -36 to
// 82.8, seen from (0, 45, -70) looking at (0, 0, 20).
halvek::RenderFrame boxField(bool instancing, bool indirect) {
    halvek::RenderFrame frame;
    const glm::vec3 eye(0.0f, 45.0f, -70.0f);
    frame.cameraPosition = eye;
    frame.viewProjection = glm::perspective(1.0f, 1280.0f / 720.0f, 0.1f, 400.0f) *
                           glm::lookAt(eye, glm::vec3(0.0f, 0.0f, 20.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    frame.dynamicResolution = false;
    frame.instancing = instancing;
    frame.indirectDraws = indirect;
    const glm::vec4 colours[4] = {{0.8f, 0.2f, 0.1f, 1.0f}, {0.2f, 0.7f, 0.3f, 1.0f}, {0.2f, 0.3f, 0.9f, 1.0f},
                                  {0.9f, 0.8f, 0.2f, 1.0f}};
    frame.drawItems.reserve(10000);
    for (int z = 0; z < 100; ++z) {
        for (int x = 0; x < 100; ++x) {
            halvek::DrawItem item;
            item.model = glm::translate(glm::mat4(1.0f), glm::vec3(x - 50.0f, 0.0f, z - 30.0f) * 1.2f);
            // Colour is chosen by (x + z) % 4, so the colours repeat along diagonals.
            item.color = colours[(x + z) % 4];
            item.boundsRadius = 0.87f;
            frame.drawItems.push_back(item);
        }
    }
    return frame;
}

void BM_BoxField(benchmark::State& state) {
    halvek::VulkanContext* context = sharedContext();
    if (!context) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    // Following ArgNames, range(0) sets instancing and range(1) sets indirect draws.
    const halvek::RenderFrame frame = boxField(state.range(0) != 0, state.range(1) != 0);
    double prepare = 0.0;
    double record = 0.0;
    for (auto _ : state) {
        if (!context->drawFrame(&frame)) {
            state.SkipWithError("drawFrame failed");
            return;
        }
        // The prepare and record times of each frame are summed here and divided by the iteration
        // count after the loop.
        prepare += context->lastDrawStats().prepareMicros;
        record += context->lastDrawStats().recordMicros;
    }
    const auto& stats = context->lastDrawStats();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["prepare_us"] = prepare / static_cast<double>(state.iterations());
    state.counters["record_us"] = record / static_cast<double>(state.iterations());
    // The draw-call count is read from the last frame only.
    state.counters["draw_calls"] = stats.directDraws + stats.indexedDraws + stats.indirectDraws;
}
BENCHMARK(BM_BoxField)
    ->ArgNames({"instancing", "indirect"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_StandaloneBenchmarkMode(benchmark::State& state) {
    halvek::VulkanContext* context = sharedContext();
    if (!context) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    for (auto _ : state) {
        // A non-zero result marks the run as failed but still completes the single iteration set
        // by Iterations(1).
        if (context->runStandalone(false, 3.0) != 0) state.SkipWithError("runStandalone failed");
    }
    // Flushing puts anything runStandalone wrote before the benchmark's own report.
    std::cout.flush();
}
BENCHMARK(BM_StandaloneBenchmarkMode)->Iterations(1)->Unit(benchmark::kSecond);

// Without a display the benchmark starts itself again under a virtual X server.
void runUnderXvfbWhenHeadless(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // A non-empty DISPLAY counts as having a display. The marker variable is inherited by the
    // restarted process, so it never starts itself again.
    if ((display && *display) || std::getenv("HALVEK_BENCH_UNDER_XVFB")) return;
    setenv("HALVEK_BENCH_UNDER_XVFB", "1", 1);
    // -a picks a free server number, and -s passes a 1920x1080 screen with 24-bit colour to the
    // server.
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& arg : args) raw.push_back(arg.data());
    // execvp needs the argument list to end in a null pointer. arg.data() gives a writable pointer
    // into each string.
    raw.push_back(nullptr);
    // On success execvp never returns and the benchmark runs again as xvfb-run's child with the
    // same arguments.
    execvp(raw[0], raw.data());
    // No xvfb-run: go on; the benchmarks report that they need a window.
}

} // namespace

int main(int argc, char** argv) {
    // This must come before Initialize, which removes the flags it reads, so the restarted process
    // gets the full argument list.
    runUnderXvfbWhenHeadless(argc, argv);
    benchmark::Initialize(&argc, argv);
    // An argument the library did not recognise ends the program with status 1 before any
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
