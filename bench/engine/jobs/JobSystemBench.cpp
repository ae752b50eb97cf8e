// parallelFor against oneTBB's parallel_for on light and heavy loop bodies.
#include "engine/jobs/JobSystem.h"

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <vector>

namespace {

// One million writes of a single multiply each, so the loop body is almost free and the time
// measures how each library splits and schedules the range at the grain passed in range(0), 64 or
// 1024.
constexpr std::uint64_t kLightCount = 1'000'000;
constexpr std::uint64_t kHeavyCount = 10'000;

// Each of the 2000 steps feeds the next through acc, so one index is a serial chain of square
// roots and every index costs about the same; the two libraries only differ in how they spread
// 10,000 such indices.
inline float heavyWork(std::uint64_t i) {
    float acc = static_cast<float>(i);
    for (int k = 0; k < 2000; ++k) acc = std::sqrt(acc * 1.0001f + static_cast<float>(k));
    return acc;
}

// Takes the process-wide pool from instance(); each index writes only its own slot of out, which
// is captured by reference, so the body needs no lock.
void BM_Halvek_Light(benchmark::State& state) {
    halvek::JobSystem& pool = halvek::JobSystem::instance();
    std::vector<float> out(kLightCount);
    const auto grain = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        pool.parallelFor(kLightCount, [&](std::uint64_t i) { out[i] = static_cast<float>(i) * 0.5f; }, grain);
        benchmark::DoNotOptimize(out.data());
    }
}

// TBB splits a blocked_range only while it is longer than grain, so with grain 64 no piece handed
// to the body is shorter than half of 64 unless the whole range is.
void BM_Tbb_Light(benchmark::State& state) {
    std::vector<float> out(kLightCount);
    const auto grain = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kLightCount, grain), [&](const auto& r) {
            for (auto i = r.begin(); i != r.end(); ++i) out[i] = static_cast<float>(i) * 0.5f;
        });
        benchmark::DoNotOptimize(out.data());
    }
}

// Same split as the light case, but every index does the heavyWork chain, so per-chunk overhead is
// small beside the work.
void BM_Halvek_Heavy(benchmark::State& state) {
    halvek::JobSystem& pool = halvek::JobSystem::instance();
    std::vector<float> out(kHeavyCount);
    const auto grain = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        pool.parallelFor(kHeavyCount, [&](std::uint64_t i) { out[i] = heavyWork(i); }, grain);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Tbb_Heavy(benchmark::State& state) {
    std::vector<float> out(kHeavyCount);
    const auto grain = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kHeavyCount, grain), [&](const auto& r) {
            for (auto i = r.begin(); i != r.end(); ++i) out[i] = heavyWork(i);
        });
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

// Work runs on pool threads while the main thread waits, so its CPU time would undercount;
// UseRealTime reports wall clock for all four.
BENCHMARK(BM_Halvek_Light)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Tbb_Light)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Halvek_Heavy)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tbb_Heavy)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
