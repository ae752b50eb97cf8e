// A folder of 256 x 256 PNGs paged through in the content browser's
// thumbnails, as the browser asks for them: a screen of tiles is shown each
// frame until every tile of it has its thumbnail, then the next. Counters:
// the time to the first screen, the time to every file (ms), and the peak of
// resident memory over what was resident before (peak_MiB). The workers are
// set up as the editor sets them (a launcher and a standby); the program is
// the one HALVEK_IMPORT_WORKER names:
//   HALVEK_IMPORT_WORKER=build/bin/halvek-import-worker build/bench/bin/thumbnail_folder_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ResidentMemory.h"
#include "editor/world/BrowserThumbnails.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "tests/support/FakeRenderBackend.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTilesOnScreen = 10;

// `count` copies of one 256 x 256 picture, each a file of its own.
std::vector<std::string> folderOfPngs(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path seed = folder / "seed.png";
    const std::string command = "convert -size 256x256 plasma:green-blue '" + seed.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[24];
        std::snprintf(name, sizeof(name), "t%04d.png", i);
        const std::filesystem::path file = folder / name;
        std::filesystem::copy_file(seed, file);
        files.push_back(file.string());
    }
    std::filesystem::remove(seed);
    return files;
}

void BM_ThumbnailFolderPaged(benchmark::State& bench) {
    halvek::test::TempDir root;
    const std::vector<std::string> files = folderOfPngs(root.path() / "assets" / "tex", static_cast<int>(bench.range(0)));
    double firstMs = 0, allMs = 0, peakMiB = 0;
    for (auto _ : bench) {
        halvek::test::FakeRenderBackend backend;
        std::string status;
        halvek::EditorGpuAssetCache cache;
        cache.backend = &backend;
        cache.statusText = &status;
        cache.engineRoot = &root.path();
        cache.imports.settings.launcher = true;
        cache.imports.settings.keepStandby = true;
        halvek::BrowserThumbnails thumbnails;
        const std::uint64_t before = halvek::bench::residentBytes("VmRSS");
        halvek::bench::resetPeakMemory();
        const Clock::time_point start = Clock::now();
        std::size_t first = 0;
        while (first < files.size()) {
            const std::size_t end = std::min(first + kTilesOnScreen, files.size());
            thumbnails.collect(cache);
            bool whole = true;
            for (std::size_t i = first; i < end; ++i)
                whole = thumbnails.thumbnailFor(cache, files[i]).textureId != 0 && whole;
            if (whole) {
                if (first == 0) firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                first = end;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the rest of a frame
            }
        }
        allMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        peakMiB = static_cast<double>(halvek::bench::residentBytes("VmHWM") - before) / (1 << 20);
    }
    bench.counters["first_screen_ms"] = firstMs;
    bench.counters["all_ms"] = allMs;
    bench.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(BM_ThumbnailFolderPaged)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
