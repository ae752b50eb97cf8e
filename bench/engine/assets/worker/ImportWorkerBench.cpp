// What a model import costs in a worker process beside the same import in the
// calling process, on the project's own models. The worker's peak resident
// memory is reported as a counter (the largest of the workers so far).
#include <string>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

BENCHMARK(BM_ImportInProcess)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportInWorker)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace halvek
