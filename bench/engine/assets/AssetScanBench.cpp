// Scan time of an asset folder of 50,000 files in 500 folders.
#include "engine/assets/AssetDatabase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kTopFolders = 50;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr const char* kExtensions[] = {".png", ".obj", ".txt", ".wav", ".fwscene"}; // one in five is no asset

// The tree is made once per run and removed when the program ends.
class AssetTree {
public:
    AssetTree() {
        std::string pattern = (fs::temp_directory_path() / "halvek-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = fs::path(pattern) / "assets";
        for (int top = 0; top < kTopFolders; ++top) {
            for (int sub = 0; sub < kSubFolders; ++sub) {
                const fs::path folder = root_ / ("pack" + std::to_string(top)) / ("set" + std::to_string(sub));
                fs::create_directories(folder);
                for (int file = 0; file < kFilesPerFolder; ++file) {
                    std::ofstream(folder / ("item" + std::to_string(file) + kExtensions[file % 5])) << file;
                }
            }
        }
    }
    ~AssetTree() {
        std::error_code ec;
        fs::remove_all(root_.parent_path(), ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

const AssetTree& tree() {
    static const AssetTree instance;
    return instance;
}

void BM_AssetScan50k(benchmark::State& state) {
    const fs::path& root = tree().root();
    std::vector<halvek::AssetEntry> list;
    for (auto _ : state) {
        halvek::AssetDatabase::scan(list, root);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["files"] = kTopFolders * kSubFolders * kFilesPerFolder;
    state.counters["assets"] = static_cast<double>(list.size());
    state.SetItemsProcessed(state.iterations() * kTopFolders * kSubFolders * kFilesPerFolder);
}
BENCHMARK(BM_AssetScan50k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
