// `scene list` and `scene add` on a scene file of 100,000 entities.
#include "cli/SceneCommands.h"
#include "engine/scene/SceneFile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

std::filesystem::path bigSceneFile() {
    // The static lambda writes the file once per process, on the first call; the process id in the
    // name keeps concurrent benchmark runs from sharing it.
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / ("halvek-cli-bench-" + std::to_string(getpid()) + ".fwscene");
        halvek::Scene scene("Big");
        for (int i = 0; i < 100000; ++i) {
            auto& e = scene.createEntity("Entity_" + std::to_string(i));
            // Example: i = 4 gives position {2, 1, -4}.
            e.transform.position = {float(i) * 0.5f, 1.0f, -float(i)};
        }
        halvek::saveScene(scene, p);
        return p;
    }();
    return path;
}

void BM_SceneList(benchmark::State& state) {
    const auto file = bigSceneFile().string();
    std::ostringstream out, err;
    for (auto _ : state) {
        // Clearing the stream each iteration keeps the output from growing across runs; Arg(0) and
        // Arg(1) run the list with the flag off and on.
        out.str("");
        halvek::cli::cmdSceneList(file, state.range(0) != 0, {out, err});
        benchmark::DoNotOptimize(out.str().size());
    }
}

void BM_SceneAdd(benchmark::State& state) {
    const auto file = bigSceneFile();
    const auto copy = file.string() + ".add";
    std::ostringstream out, err;
    for (auto _ : state) {
        state.PauseTiming();
        // Each add starts from a fresh copy of the 100,000-entity file, not one grown by earlier
        // adds; the copy is made with timing paused.
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        halvek::cli::cmdSceneAdd(copy, "NewEntity", {out, err});
    }
    std::filesystem::remove(copy);
}

} // namespace

BENCHMARK(BM_SceneList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneAdd)->Unit(benchmark::kMillisecond);
