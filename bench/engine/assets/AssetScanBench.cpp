// Scan time of an asset folder of 50,000 files in 500 folders.
#include "engine/assets/AssetDatabase.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "bench/support/AssetFolderTree.h"

namespace {

namespace fs = std::filesystem;

// Times AssetDatabase::scan over one tree of 50 top folders × 10 subfolders × 100 files (50,000
// files), reporting files walked, assets found and files per second.
constexpr int kTopFolders = 50;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;

// One in five is no asset.
const halvek::bench::AssetFolderTree& tree() {
    static const halvek::bench::AssetFolderTree instance(kTopFolders, kSubFolders, kFilesPerFolder,
                                                         {".png", ".obj", ".txt", ".wav", ".fwscene"});
    return instance;
}

void BM_AssetScan50k(benchmark::State& state) {
    // Called before the loop, so the tree's one-time building is never timed.
    const fs::path& root = tree().root();
    // The same list is handed to every scan, and the assets counter reads it after the last one.
    std::vector<halvek::AssetEntry> list;
    for (auto _ : state) {
        halvek::AssetDatabase::scan(list, root);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["files"] = kTopFolders * kSubFolders * kFilesPerFolder;
    state.counters["assets"] = static_cast<double>(list.size());
    // Items count files walked, not assets: 3 iterations give 150,000.
    state.SetItemsProcessed(state.iterations() * kTopFolders * kSubFolders * kFilesPerFolder);
}
BENCHMARK(BM_AssetScan50k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
