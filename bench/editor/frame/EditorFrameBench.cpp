// The editor idle on the developer scene at 1600 x 900 on the machine's Vulkan
// driver: frames per second of the whole loop (frame-rate cap 120, as the
// editor runs), CPU time of runEditorFrame alone, the main thread's CPU time
// per frame (the editor's own work and the draw's, not the driver's threads),
// the time from start-up to the first presented frame and the resident
// memory at the end. The argument adds that many crates at random places over
// the 64 m terrain: the editor's own frame cost should follow what is on
// screen, not the scene's size. A second argument of 1 moves every crate a
// little before each frame, as play mode or a move of many entities does, so
// that every mesh item is built again each frame. Needs a display (make bench
// gives one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "editor/app/StartUp.h"
#include "editor/frame/EditorFrame.h"
#include "editor/services/DefaultSphereMesh.h"
#include "editor/state/EditorState.h"
#include "platform/desktop/DesktopCalls.h"
#include "render/vulkan/RenderBackendFactory.h"
#include "bench/support/HeapChoice.h"

namespace {

using Clock = std::chrono::steady_clock;

// The heap as HALVEK_BENCH_HEAP chooses, before any thread takes memory.
const std::string heapChoice = halvek::bench::chooseHeap();

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double residentMegabytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

void addCrates(halvek::Scene& scene, std::int64_t count) {
    std::mt19937 random(52);
    std::uniform_real_distribution<float> across(-31.5f, 31.5f);
    std::uniform_real_distribution<float> turn(0.0f, 360.0f);
    for (std::int64_t i = 0; i < count; ++i) {
        halvek::Entity& crate = scene.createEntity("Crate " + std::to_string(i));
        crate.transform.position = {across(random), 0.5f, across(random)};
        crate.transform.rotationDegrees.y = turn(random);
        crate.mesh = halvek::MeshComponent{"assets/models/crate.glb", 0, true};
        halvek::MaterialComponent material;
        material.baseColor = {1.0f, 1.0f, 1.0f, 1.0f};
        material.roughness = 0.8f;
        material.textures[0] = "assets/textures/crate_bc1.dds";
        crate.material = material;
    }
}

void BM_EditorIdle(benchmark::State& bench) {
    using namespace halvek;
    const std::int64_t crates = bench.range(0);
    const bool moving = bench.range(1) != 0;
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
        addCrates(state->scene, crates);

        const int kWarmFrames = crates > 0 ? 10 : 30;
        constexpr double kMeasureSeconds = 5.0;
        int frames = 0;
        double firstFrameMs = 0.0;
        double frameCpuSeconds = 0.0;
        double mainCpuStart = 0.0;
        Clock::time_point measureStart;
        state->backend->runEditor([&](float dt, const InputState& input, RenderFrame& frame) {
            ++frames;
            // The second call comes after the first frame was drawn and presented.
            if (frames == 2) firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (frames == kWarmFrames) {
                measureStart = Clock::now();
                mainCpuStart = threadCpuSeconds();
            }
            if (moving) {
                for (Entity& entity : state->scene.entities())
                    if (entity.mesh && entity.name.starts_with("Crate ")) entity.transform.position.y += 0.001f;
            }
            const Clock::time_point t0 = Clock::now();
            const bool keep = runEditorFrame(*state, dt, input, frame);
            if (frames > kWarmFrames) frameCpuSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            return keep && !(frames > kWarmFrames &&
                             std::chrono::duration<double>(Clock::now() - measureStart).count() >= kMeasureSeconds);
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
        const double mainCpu = threadCpuSeconds() - mainCpuStart;
        const int measured = frames - kWarmFrames;
        bench.counters["main_cpu_us"] = mainCpu / measured * 1e6;
        bench.counters["rss_mb"] = residentMegabytes();
        bench.counters["fps"] = measured / seconds;
        bench.counters["frame_cpu_us"] = frameCpuSeconds / measured * 1e6;
        bench.counters["first_frame_ms"] = firstFrameMs;
        bench.counters["entities"] = static_cast<double>(state->scene.entities().size());
        bench.SetLabel("heap: " + heapChoice);
    }
}
BENCHMARK(BM_EditorIdle)
    ->Args({0, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
