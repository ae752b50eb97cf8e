// What a model import costs in a worker process beside the same import in the
// calling process, on the project's own models. The worker's peak resident
// memory is reported as a counter (the largest of the workers so far). A scene
// of 30 distinct models is timed from its request to the last model taken,
// the caller taking results once per 16 ms frame as the editor does, beside
// the same 30 imported one after another in the calling process. Workers are
// started as the program, or forked by the launcher as the editor has them
// (the "launcher" argument). Two large
// models are written at the first run that needs them and removed at exit: a
// glTF of 3,001,250 triangles with its buffer embedded, which must import
// within its deadline at the machine's load (and is also read for the files
// it names, as the editor reads a .gltf it copies), and an OBJ whose faces ask for
// more than the import budget, which must be refused for the budget.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include "engine/assets/import/GltfReferences.h"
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

// Workers of the program built beside the benchmarks (<build>/bench/bin and
// <build>/bin), forked by a launcher that is ready when `launcher`, as the
// editor has them once it has drawn its first frames.
void prepareWorkers(ImportWorkers& workers, bool launcher) {
    if (workers.settings.program.empty()) {
        std::error_code ec;
        workers.settings.program =
            std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "../../bin" / kImportWorkerProgram;
    }
    workers.settings.launcher = launcher;
    workers.standBy();
    for (int i = 0; i < 500 && launcher && !workers.launcherReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The workers' peak, read once they are gone: a forked worker is counted once
// its launcher, which reaps it, is reaped.
void workersPeak(benchmark::State& state, std::optional<ImportWorkers>& workers) {
    workers.reset();
    selfPeak(state, RUSAGE_CHILDREN);
}

void BM_ImportInWorker(benchmark::State& state) {
    const std::string path = modelPath(state);
    std::optional<ImportWorkers> workers(std::in_place);
    prepareWorkers(*workers, state.range(1) != 0);
    for (auto _ : state) {
        FinishedImport done = workers->wait(ImportJobKind::Mesh, path);
        if (!std::holds_alternative<MeshAsset>(done.record)) state.SkipWithError("the worker refused the model");
        benchmark::DoNotOptimize(done);
    }
    state.SetLabel(kModels[state.range(0)]);
    workersPeak(state, workers);
}

// 30 OBJ grids of 3,000 to 19,000 triangles, written once per run.
const std::vector<std::string>& sceneModels() {
    static const std::vector<std::string> models = [] {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("halvek-scene-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        static const std::filesystem::path written = folder;
        std::atexit([] { std::filesystem::remove_all(written); });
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
    std::optional<ImportWorkers> workers(std::in_place);
    workers->settings.keepStandby = true;
    if (state.range(0) > 0) workers->settings.maxRunning = static_cast<std::size_t>(state.range(0));
    prepareWorkers(*workers, state.range(1) != 0);
    // A standby is ready before the clock starts.
    workers->standBy();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state) {
        for (const std::string& model : sceneModels()) workers->request(ImportJobKind::Mesh, model);
        std::size_t taken = 0;
        while (taken < sceneModels().size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            for (const FinishedImport& done : workers->collect()) {
                if (!std::holds_alternative<MeshAsset>(done.record)) state.SkipWithError("the worker refused a model");
                ++taken;
            }
            workers->standBy();
        }
    }
    workersPeak(state, workers);
}

// The base64 text of `bytes`, as a data URI holds it.
std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        text += kDigits[(n >> 18) & 63];
        text += kDigits[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return text;
}

template <typename T> void append(std::string& to, const T& value) {
    to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

const std::filesystem::path& largeFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("halvek-large-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(largeFolder()); });
        return made;
    }();
    return folder;
}

// A grid of 1,226 x 1,226 vertices (positions, normals, texture coordinates)
// and 3,001,250 triangles, its one buffer embedded as base64: 106 MiB.
std::string embeddedGrid() {
    const std::filesystem::path file = largeFolder() / "grid-3m.gltf";
    if (std::filesystem::exists(file)) return file.string();
    constexpr std::uint32_t side = 1226;
    constexpr std::uint32_t vertices = side * side;
    constexpr std::uint32_t indices = (side - 1) * (side - 1) * 6;
    std::string buffer;
    buffer.reserve(vertices * 32 + indices * 4);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            for (float v : {float(x), float((x * y) % 7) * 0.1f, float(y)}) append(buffer, v);
    for (std::uint32_t i = 0; i < vertices; ++i)
        for (float v : {0.0f, 1.0f, 0.0f}) append(buffer, v);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            for (float v : {float(x) / side, float(y) / side}) append(buffer, v);
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x;
            for (std::uint32_t v : {a, a + 1, a + side, a + 1, a + side + 1, a + side}) append(buffer, v);
        }
    }
    const std::uint64_t positionsAt = 0, normalsAt = vertices * 12ull, uvsAt = vertices * 24ull,
                        indicesAt = vertices * 32ull;
    const float top = float(side - 1);
    std::ofstream out(file, std::ios::binary);
    out << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
        << R"("accessors":[)"
        << R"({"bufferView":0,"componentType":5126,"count":)" << vertices
        << R"(,"type":"VEC3","min":[0,0,0],"max":[)" << top << ",0.6," << top << "]},"
        << R"({"bufferView":1,"componentType":5126,"count":)" << vertices << R"(,"type":"VEC3"},)"
        << R"({"bufferView":2,"componentType":5126,"count":)" << vertices << R"(,"type":"VEC2"},)"
        << R"({"bufferView":3,"componentType":5125,"count":)" << indices << R"(,"type":"SCALAR"}],)"
        << R"("bufferViews":[)"
        << R"({"buffer":0,"byteOffset":)" << positionsAt << R"(,"byteLength":)" << vertices * 12ull << "},"
        << R"({"buffer":0,"byteOffset":)" << normalsAt << R"(,"byteLength":)" << vertices * 12ull << "},"
        << R"({"buffer":0,"byteOffset":)" << uvsAt << R"(,"byteLength":)" << vertices * 8ull << "},"
        << R"({"buffer":0,"byteOffset":)" << indicesAt << R"(,"byteLength":)" << indices * 4ull << "}],"
        << R"("buffers":[{"byteLength":)" << buffer.size()
        << R"(,"uri":"data:application/octet-stream;base64,)" << base64(buffer) << R"("}]})";
    return file.string();
}

// 6,000,000 faces of one triangle each on three vertices: 18 M corners ask
// for more than the import budget from a 48 MB file.
std::string overBudgetObj() {
    const std::filesystem::path file = largeFolder() / "over-budget.obj";
    if (std::filesystem::exists(file)) return file.string();
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    text.reserve(48u << 20);
    for (int i = 0; i < 6'000'000; ++i) text += "f 1 2 3\n";
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

std::string largeModel(const benchmark::State& state) {
    return state.range(0) == 0 ? embeddedGrid() : overBudgetObj();
}

// How the import ended: the triangles taken, or the refusal.
std::string outcome(const ImportRecord& record) {
    if (const auto* mesh = std::get_if<MeshAsset>(&record)) return std::to_string(mesh->indices.size() / 3) + " tris";
    if (const auto* failure = std::get_if<ImportFailureText>(&record)) return failure->message;
    return "?";
}

void BM_LargeModelInWorker(benchmark::State& state) {
    const std::string path = largeModel(state);
    std::optional<ImportWorkers> workers(std::in_place);
    prepareWorkers(*workers, true);
    std::string said;
    for (auto _ : state) said = outcome(workers->wait(ImportJobKind::Mesh, path).record);
    state.SetLabel(said);
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["cpu_deadline_s"] =
        static_cast<double>(importDeadline(workers->settings, std::filesystem::file_size(path)).cpu.count()) / 1000;
    workersPeak(state, workers);
}

// The large glTF read for the files it names beside itself, as the editor
// reads a .gltf it copies before its import: the embedded buffer is passed
// over, never kept.
void BM_GltfReferencesOfLargeModel(benchmark::State& state) {
    const std::string path = largeModel(state);
    for (auto _ : state) benchmark::DoNotOptimize(gltfReferencesOfFile(path));
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

void BM_LargeModelInProcess(benchmark::State& state) {
    const std::string path = largeModel(state);
    std::string said;
    for (auto _ : state) {
        try {
            said = outcome(MeshImporter::load(path));
        } catch (const std::exception& e) {
            said = e.what();
        }
    }
    state.SetLabel(said);
    selfPeak(state, RUSAGE_SELF);
}

BENCHMARK(BM_SceneInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_SceneInWorkers)
    ->ArgsProduct({{0, 8}, {0, 1}})
    ->ArgNames({"slots", "launcher"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_ImportInProcess)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportInWorker)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"model", "launcher"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeModelInWorker)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GltfReferencesOfLargeModel)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LargeModelInProcess)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace halvek
