// The editor idle on the developer scene at 1600 x 900 on the machine's Vulkan
// driver: frames per second of the whole loop (frame-rate cap 120, as the
// editor runs), CPU time of runEditorFrame alone, and the time from start-up
// to the first presented frame. Needs a display (make bench gives one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "editor/app/StartUp.h"
#include "editor/frame/EditorFrame.h"
#include "editor/services/DefaultSphereMesh.h"
#include "editor/state/EditorState.h"
#include "platform/desktop/DesktopCalls.h"
#include "render/vulkan/RenderBackendFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_EditorIdle(benchmark::State& bench) {
    using namespace halvek;
    for (auto _ : bench) {
        const Clock::time_point start = Clock::now();
        auto state = std::make_unique<EditorState>();
        initEditorState(*state, EditorArguments{}, executableDirectory(nullptr), developerSourceRoot(),
                        developerScenePath());
        state->keyForLabel = platform::scancodeForKeyLabel;
        state->backend = createRenderBackend(0);
        state->gpuCache.backend = state->backend.get();
        RenderBackendConfig config;
        config.title = "Halvek editor benchmark";
        config.width = 1600;
        config.height = 900;
        config.frameRateLimit = state->fpsCap;
        if (!state->backend->initialize(config)) {
            bench.SkipWithError("backend initialisation failed");
            return;
        }
        state->defaultMesh = state->backend->uploadMesh(makeUvSphereMesh());

        constexpr int kWarmFrames = 30;
        constexpr double kMeasureSeconds = 5.0;
        int frames = 0;
        double firstFrameMs = 0.0;
        double frameCpuSeconds = 0.0;
        Clock::time_point measureStart;
        state->backend->runEditor([&](float dt, const InputState& input, RenderFrame& frame) {
            ++frames;
            // The second call comes after the first frame was drawn and presented.
            if (frames == 2) firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (frames == kWarmFrames) measureStart = Clock::now();
            const Clock::time_point t0 = Clock::now();
            const bool keep = runEditorFrame(*state, dt, input, frame);
            if (frames > kWarmFrames) frameCpuSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            return keep && !(frames > kWarmFrames &&
                             std::chrono::duration<double>(Clock::now() - measureStart).count() >= kMeasureSeconds);
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
        const int measured = frames - kWarmFrames;
        bench.counters["fps"] = measured / seconds;
        bench.counters["frame_cpu_us"] = frameCpuSeconds / measured * 1e6;
        bench.counters["first_frame_ms"] = firstFrameMs;
        bench.counters["entities"] = static_cast<double>(state->scene.entities().size());
    }
}
BENCHMARK(BM_EditorIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
