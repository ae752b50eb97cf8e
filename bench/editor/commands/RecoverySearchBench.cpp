// The search for recovery files the editor makes at start, over an asset
// folder of 100,000 files in 1,000 folders (ten of them recovery files of a
// scene beside them), next to the asset scan the start makes of the same
// folder: the search stops after its limit of entries, the scan reads all.
// Peak resident memory of each is given as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/AssetFolderTree.h"
#include "bench/support/ResidentMemory.h"
#include "editor/commands/SceneRecovery.h"
#include "engine/assets/AssetDatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;

// Ten recovery files newer than their scene; the recovery folder of the run
// is an empty one of its own.
const halvek::bench::AssetFolderTree& tree() {
    static const halvek::bench::AssetFolderTree instance(kTopFolders, kSubFolders, kFilesPerFolder,
                                                         {".png", ".obj", ".txt", ".wav", ".fwscene"});
    static const bool prepared = [] {
        for (int top = 0; top < kTopFolders; top += 10) {
            const fs::path folder = instance.folder(top, 0);
            std::ofstream(folder / "item4.recovery-20261216-101500.fwscene") << top;
            fs::last_write_time(folder / "item4.fwscene",
                                fs::last_write_time(folder / "item4.fwscene") - std::chrono::hours(1));
        }
        ::setenv("XDG_STATE_HOME", (instance.root().parent_path() / "state").c_str(), 1);
        return true;
    }();
    (void)prepared;
    return instance;
}

void BM_RecoverySearchAtStart(benchmark::State& state) {
    const fs::path& root = tree().root();
    halvek::bench::resetPeakMemory();
    std::size_t found = 0;
    bool stopped = false;
    for (auto _ : state) {
        const halvek::RecoverySearch search = halvek::findProjectRecoveryFiles({root});
        found = search.found.size();
        stopped = !search.stoppedIn.empty();
        benchmark::DoNotOptimize(search.found.data());
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["stopped"] = stopped ? 1 : 0;
    state.counters["peak_rss_mib"] = static_cast<double>(halvek::bench::residentBytes("VmHWM")) / (1 << 20);
}
BENCHMARK(BM_RecoverySearchAtStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssetScanAtStart(benchmark::State& state) {
    const fs::path& root = tree().root();
    halvek::bench::resetPeakMemory();
    std::vector<halvek::AssetEntry> list;
    for (auto _ : state) {
        halvek::AssetDatabase::scan(list, root);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["assets"] = static_cast<double>(list.size());
    state.counters["peak_rss_mib"] = static_cast<double>(halvek::bench::residentBytes("VmHWM")) / (1 << 20);
}
BENCHMARK(BM_AssetScanAtStart)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
