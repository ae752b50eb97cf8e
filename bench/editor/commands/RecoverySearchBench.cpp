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
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/ResidentMemory.h"
#include "editor/commands/SceneRecovery.h"
#include "engine/assets/AssetDatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr const char* kExtensions[] = {".png", ".obj", ".txt", ".wav", ".fwscene"};

// Made once per run, removed when the program ends; the recovery folder of
// the run is an empty one of its own.
class ProjectTree {
public:
    ProjectTree() {
        std::string pattern = (fs::temp_directory_path() / "halvek-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = fs::path(pattern) / "assets";
        for (int top = 0; top < kTopFolders; ++top) {
            for (int sub = 0; sub < kSubFolders; ++sub) {
                const fs::path folder = root_ / ("pack" + std::to_string(top)) / ("set" + std::to_string(sub));
                fs::create_directories(folder);
                for (int file = 0; file < kFilesPerFolder; ++file)
                    std::ofstream(folder / ("item" + std::to_string(file) + kExtensions[file % 5])) << file;
            }
            if (top % 10 == 0) {
                const fs::path folder = root_ / ("pack" + std::to_string(top)) / "set0";
                std::ofstream(folder / "item4.recovery-20261216-101500.fwscene") << top;
                fs::last_write_time(folder / "item4.fwscene",
                                    fs::last_write_time(folder / "item4.fwscene") - std::chrono::hours(1));
            }
        }
        ::setenv("XDG_STATE_HOME", (root_.parent_path() / "state").c_str(), 1);
    }
    ~ProjectTree() {
        std::error_code ec;
        fs::remove_all(root_.parent_path(), ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

const ProjectTree& tree() {
    static const ProjectTree instance;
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
