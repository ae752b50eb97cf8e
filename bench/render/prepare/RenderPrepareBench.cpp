// Frame preparation cost by item count, light count and worker count (0 =
// preparation on the caller alone), with heap allocations per call and the
// bytes of the candidate list it copies; this machine's memory bandwidth,
// which bounds that copy; and the light grid's worst case of 65,535 lights
// that each cover the whole screen.
//
// The heap is told to keep freed memory instead of handing it back to the
// system at every frame's end: on a virtual machine a fresh page can cost
// tens of microseconds, so otherwise the figures would measure when the
// allocator last trimmed its heap (which depends on the order of runs) far
// more than preparation itself.
#include <malloc.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/prepare/ClusteredLightGrid.h"
#include "render/prepare/RenderOptimizer.h"
#include "tests/support/AllocationCounter.h"

namespace {

// Runs before the benchmarks (and before their frames are made).
const bool gHeapKept = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

using halvek::DrawItem;
using halvek::FrameLight;
using halvek::RenderFrame;

RenderFrame makeFrame(std::size_t items, std::size_t lights) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> spread(-150.0f, 150.0f);
    std::uniform_real_distribution<float> depth(2.0f, 260.0f);
    RenderFrame frame;
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 2, 0), glm::vec3(0, 2, -1), glm::vec3(0, 1, 0));
    frame.viewProjection = glm::perspective(1.2f, 16.0f / 9.0f, 0.1f, 350.0f) * view;
    frame.cameraPosition = glm::vec3(0, 2, 0);
    frame.sceneRevision = 1;
    frame.drawItems.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
        DrawItem item;
        item.model = glm::translate(glm::mat4(1.0f), {spread(rng), spread(rng) * 0.05f, -depth(rng) + 10.0f});
        item.boundsRadius = 0.5f + static_cast<float>(rng() % 4);
        item.mesh = 1 + static_cast<std::uint32_t>(rng() % 16);
        item.texture = static_cast<std::uint32_t>(rng() % 4);
        item.color = glm::vec4(0.25f * static_cast<float>(rng() % 4), 0.5f, 0.5f, 1.0f);
        item.isStatic = (i % 2) == 0;
        item.instanceable = (rng() % 5) != 0;
        item.occluder = (rng() % 20) == 0;
        item.lodMeshes = {100 + item.mesh, 200 + item.mesh, 0};
        frame.drawItems.push_back(item);
    }
    for (std::size_t i = 0; i < lights; ++i) {
        FrameLight light;
        light.position = glm::vec3(spread(rng), 3.0f, -depth(rng));
        light.radius = 5.0f + static_cast<float>(rng() % 20);
        light.color = glm::vec3(1.0f);
        light.intensity = 1.0f;
        frame.lights.push_back(light);
    }
    return frame;
}

void runPrepare(benchmark::State& state, bool poolAlways) {
    const auto items = static_cast<std::size_t>(state.range(0));
    const auto lights = static_cast<std::size_t>(state.range(1));
    const auto workers = static_cast<std::uint64_t>(state.range(2));
    RenderFrame frame = makeFrame(items, lights);
    frame.parallelPrepare = workers > 0;
    halvek::RenderOptimizer optimizer(workers > 0 ? workers : 1);
    if (poolAlways) {
        optimizer.parallelChoice.measure = false;
        optimizer.parallelChoice.minItems = 0;
    }
    benchmark::DoNotOptimize(optimizer.prepare(frame));  // fills the static cache and scratch

    std::uint64_t allocations = 0;
    std::size_t batches = 0;
    std::size_t candidates = 0;
    for (auto _ : state) {
        halvek::test::beginCountingAllocations();
        halvek::PreparedRenderFrame prepared = optimizer.prepare(frame);
        allocations += static_cast<std::uint64_t>(halvek::test::endCountingAllocations());
        batches = prepared.batches.size();
        candidates = prepared.allItems.size();
        benchmark::DoNotOptimize(prepared);
        state.PauseTiming();
        { halvek::PreparedRenderFrame drop = std::move(prepared); }
        state.ResumeTiming();
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["candidate_MB"] = static_cast<double>(candidates * sizeof(DrawItem)) / 1e6;
}

// The default way: small frames on the caller, larger ones where measured cheaper.
void BM_Prepare(benchmark::State& state) { runPrepare(state, false); }

// Every frame on the pool, whatever it costs: what the workers alone give.
void BM_PreparePoolAlways(benchmark::State& state) { runPrepare(state, true); }

void PrepareArgs(benchmark::internal::Benchmark* b) {
    for (long items : {1000L, 10000L, 50000L}) {
        for (long lights : {4L, 16L, 64L}) {
            for (long workers : {0L, 1L, 3L, 7L}) b->Args({items, lights, workers});
        }
    }
    b->ArgNames({"items", "lights", "workers"});
    b->Unit(benchmark::kMicrosecond);
    b->UseRealTime();
}

BENCHMARK(BM_Prepare)->Apply(PrepareArgs);
BENCHMARK(BM_PreparePoolAlways)
    ->Args({1000, 16, 7})
    ->Args({10000, 16, 7})
    ->Args({50000, 16, 7})
    ->ArgNames({"items", "lights", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The first frames after a scene of 100,000 moving items appears, on a
// fresh optimizer with seven workers: the real time of the first three calls
// together, and the caller's CPU time in each. The first calls find no blank
// items made ahead and their scratch lists too short.
double callerCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

void BM_PrepareFirstFrames(benchmark::State& state) {
    RenderFrame frame = makeFrame(100000, 16);
    for (DrawItem& item : frame.drawItems) item.isStatic = false;
    double cpu[3] = {0.0, 0.0, 0.0};
    for (auto _ : state) {
        state.PauseTiming();
        auto optimizer = std::make_unique<halvek::RenderOptimizer>(7);
        state.ResumeTiming();
        for (double& spent : cpu) {
            const double from = callerCpuMs();
            halvek::PreparedRenderFrame prepared = optimizer->prepare(frame);
            spent += callerCpuMs() - from;
            benchmark::DoNotOptimize(prepared);
            state.PauseTiming();
            { halvek::PreparedRenderFrame drop = std::move(prepared); }
            state.ResumeTiming();
        }
        state.PauseTiming();
        optimizer.reset();
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_cpu_ms"] = cpu[0] / runs;
    state.counters["second_cpu_ms"] = cpu[1] / runs;
    state.counters["third_cpu_ms"] = cpu[2] / runs;
}
BENCHMARK(BM_PrepareFirstFrames)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Memory bandwidth: each thread copies a block of 64 MiB (well past its
// caches) into a second one; bytes_per_second counts bytes read plus bytes
// written, for all threads together. Copying the candidate list moves its
// size twice the same way, so candidate_MB * 2 / this rate is the least
// time that copy can take.
void BM_MemoryBandwidth(benchmark::State& state) {
    const std::size_t bytes = std::size_t{64} << 20;
    // Blocks kept for the whole run and written once before timing, so no
    // run measures the system handing out fresh pages.
    static std::vector<char> blocks[2 * 8];
    std::vector<char>& from = blocks[2 * (state.thread_index() % 8)];
    std::vector<char>& to = blocks[2 * (state.thread_index() % 8) + 1];
    if (from.size() != bytes) from.assign(bytes, 1);
    if (to.size() != bytes) to.assign(bytes, 2);
    std::memcpy(to.data(), from.data(), bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(2 * bytes));
}
BENCHMARK(BM_MemoryBandwidth)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The candidate list of the 50,000-item frame copied on one thread, as the
// preparation on the caller alone copies it.
void BM_CandidateCopy(benchmark::State& state) {
    const RenderFrame frame = makeFrame(50000, 0);
    for (auto _ : state) {
        std::vector<DrawItem> copy;
        copy.reserve(frame.drawItems.size());
        for (const DrawItem& item : frame.drawItems) copy.push_back(item);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(2 * frame.drawItems.size() * sizeof(DrawItem)));
}
BENCHMARK(BM_CandidateCopy)->Unit(benchmark::kMicrosecond);

void BM_LightGridWorstCase(benchmark::State& state) {
    RenderFrame frame = makeFrame(0, 0);
    FrameLight huge;
    huge.position = glm::vec3(0, 2, -20);
    huge.radius = 1000.0f;
    frame.lights.assign(65535, huge);
    for (auto _ : state) benchmark::DoNotOptimize(halvek::buildClusteredLightGrid(frame));
    state.SetLabel("65535 lights covering every cluster");
}
BENCHMARK(BM_LightGridWorstCase)->Unit(benchmark::kMicrosecond);

// Large lights that never fill a whole screen's worth of clusters: each one
// is tested against its own box, so nothing ends the loop early.
void BM_LightGridLargeLightsNoEarlyExit(benchmark::State& state) {
    RenderFrame frame = makeFrame(0, 0);
    frame.lights.reserve(65535);
    for (int i = 0; i < 65535; ++i) {
        FrameLight light;
        light.position = glm::vec3(static_cast<float>(i % 64) - 32.0f, 2.0f, -30.0f - static_cast<float>(i % 100));
        light.radius = 12.0f;
        frame.lights.push_back(light);
    }
    for (auto _ : state) benchmark::DoNotOptimize(halvek::buildClusteredLightGrid(frame));
}
BENCHMARK(BM_LightGridLargeLightsNoEarlyExit)->Unit(benchmark::kMicrosecond);

} // namespace
