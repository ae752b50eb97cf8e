// Threads taking and freeing memory all at once, as the editor's imports,
// decodes and a driver's threads do, on the heap as the process set it:
//   HALVEK_BENCH_HEAP=default build-bench/bench/bin/render_heap_bench
//   HALVEK_BENCH_HEAP=one build-bench/bench/bin/render_heap_bench
// ("one": every thread on one heap; "cpu": all a CPU device is given). The
// argument is the number of threads; each takes blocks of 2 to 8 KiB (past
// what a thread keeps to itself), writes them and frees them in a mixed
// order, holding 64 at a time.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/HeapChoice.h"
#include "bench/support/ResidentMemory.h"

namespace {

const std::string heapChoice = halvek::bench::chooseHeap();

// One thread's share: `rounds` blocks taken, each freeing the one taken
// `kHeld` rounds before it.
void churn(std::uint32_t seed, int rounds) {
    constexpr int kHeld = 64;
    std::vector<char*> held(kHeld, nullptr);
    std::uint32_t state = seed;
    for (int i = 0; i < rounds; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t bytes = 2048 + (state >> 12) % 6144;
        char*& slot = held[static_cast<std::size_t>(i) % kHeld];
        std::free(slot);
        slot = static_cast<char*>(std::malloc(bytes));
        if (slot != nullptr) {
            slot[0] = static_cast<char>(i);
            slot[bytes - 1] = static_cast<char>(i);
        }
    }
    for (char* block : held) std::free(block);
}

void BM_ThreadsAllocating(benchmark::State& state) {
    const auto threads = static_cast<int>(state.range(0));
    constexpr int kRounds = 2000000;
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) workers.emplace_back(churn, 17u + static_cast<std::uint32_t>(t), kRounds);
        for (std::thread& worker : workers) worker.join();
    }
    state.counters["one_heap"] = halvek::settledHeap().oneHeap ? 1.0 : 0.0;
    state.counters["peak_mb"] = static_cast<double>(halvek::bench::residentBytes("VmHWM")) / (1 << 20);
    state.SetLabel(heapChoice);
}
BENCHMARK(BM_ThreadsAllocating)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
