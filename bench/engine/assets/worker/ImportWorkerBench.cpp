// What a model import costs in a worker process beside the same import in the
// calling process, on the project's own models. The worker's peak resident
// memory is reported as a counter (the largest of the workers so far). A scene
// of 30 distinct models is timed from its request to the last model taken,
// the caller taking results once per 16 ms frame as the editor does, beside
// the same 30 imported one after another in the calling process.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/worker/ImportWorkers.h"

namespace halvek {
namespace {

const char* const kModels[] = {"assets/models/crate.obj", "assets/models/rock.obj", "assets/models/crate.glb",
                               "assets/models/tree.gltf", "tests/engine/assets/import/fixtures/blender_rig.fbx"};

std::string modelPath(const benchmark::State& state) {
    return std::string(HALVEK_SOURCE_DIR) + "/" + kModels[state.range(0)];
}

void selfPeak(benchmark::State& state, int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ImportInProcess(benchmark::State& state) {
    const std::string path = modelPath(state);
    for (auto _ : state) benchmark::DoNotOptimize(MeshImporter::load(path));
    state.SetLabel(kModels[state.range(0)]);
    selfPeak(state, RUSAGE_SELF);
}

void BM_ImportInWorker(benchmark::State& state) {
    const std::string path = modelPath(state);
    ImportWorkers workers;
    // Built beside the benchmarks' own folder: <build>/bench/bin and <build>/bin.
    if (workers.settings.program.empty()) {
        std::error_code ec;
        workers.settings.program =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "../../bin" / kImportWorkerProgram;
    }
    for (auto _ : state) {
        FinishedImport done = workers.wait(ImportJobKind::Mesh, path);
        if (!std::holds_alternative<MeshAsset>(done.record)) state.SkipWithError("the worker refused the model");
        benchmark::DoNotOptimize(done);
    }
    state.SetLabel(kModels[state.range(0)]);
    selfPeak(state, RUSAGE_CHILDREN);
}

// 30 OBJ grids of 3,000 to 19,000 triangles, written once per run.
const std::vector<std::string>& sceneModels() {
    static const std::vector<std::string> models = [] {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("halvek-scene-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < 30; ++i) {
            const int side = 39 + i * 2;  // (side-1)^2 * 2 triangles: 2,888 .. 18,818
            const std::filesystem::path file = folder / ("grid" + std::to_string(i) + ".obj");
            std::ofstream out(file);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) out << "v " << x << ' ' << (x * y % 7) * 0.1 << ' ' << y << '\n';
            for (int y = 0; y + 1 < side; ++y) {
                for (int x = 0; x + 1 < side; ++x) {
                    const int a = y * side + x + 1;
                    out << "f " << a << ' ' << a + 1 << ' ' << a + side << '\n';
                    out << "f " << a + 1 << ' ' << a + side + 1 << ' ' << a + side << '\n';
                }
            }
            paths.push_back(file.string());
        }
        return paths;
    }();
    return models;
}

void BM_SceneInProcess(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& model : sceneModels()) benchmark::DoNotOptimize(MeshImporter::load(model));
    }
    selfPeak(state, RUSAGE_SELF);
}

void BM_SceneInWorkers(benchmark::State& state) {
    ImportWorkers workers;
    if (workers.settings.program.empty()) {
        std::error_code ec;
        workers.settings.program =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "../../bin" / kImportWorkerProgram;
    }
    workers.settings.keepStandby = true;
    if (state.range(0) > 0) workers.settings.maxRunning = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (const std::string& model : sceneModels()) workers.request(ImportJobKind::Mesh, model);
        std::size_t taken = 0;
        while (taken < sceneModels().size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            for (const FinishedImport& done : workers.collect()) {
                if (!std::holds_alternative<MeshAsset>(done.record)) state.SkipWithError("the worker refused a model");
                ++taken;
            }
            workers.standBy();
        }
    }
    selfPeak(state, RUSAGE_CHILDREN);
}

BENCHMARK(BM_SceneInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_SceneInWorkers)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_ImportInProcess)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportInWorker)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvek
