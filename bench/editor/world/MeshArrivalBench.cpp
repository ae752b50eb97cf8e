// How long the editor's frames are while a large model goes to the GPU and is
// first drawn, on the machine's Vulkan driver: a square grid of the given
// millions of triangles (1 m across, 10 m as placed) handed to the mesh cache
// as an import leaves it, an entity placed with it, then editor frames (mesh
// uploads stepped, frame filled and drawn, as the editor's frame does) until
// five frames after the first that draws it. Given: the longest of those
// frames, the one that first draws the model, the median of the five after
// (what the driver takes to draw it), the frames it waited for its memory,
// and the peak resident memory. A CPU driver keeps the working memory of its
// first large draw for the later ones, so run one size a process, interleaved
// with the build compared against:
//   scripts/gpu-test.sh build-bench/bench/bin/mesh_arrival_bench --benchmark_filter='/5/'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/state/EditorState.h"
#include "render/vulkan/VulkanContext.h"
#include "bench/support/HeapChoice.h"
#include "bench/support/LiveEditor.h"
#include "bench/support/ResidentMemory.h"

namespace {

using halvek::bench::LiveEditor;
using halvek::bench::editorFrame;

// The heap as HALVEK_BENCH_HEAP chooses, before any thread takes memory.
const std::string heapChoice = halvek::bench::chooseHeap();

// A grid of about `triangles` triangles over [0, 1] x [0, 1], facing -z.
halvek::MeshAsset grid(std::uint64_t triangles) {
    const auto cells = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 2.0));
    halvek::MeshAsset mesh;
    mesh.vertices.reserve(std::size_t{cells + 1} * (cells + 1));
    for (std::uint32_t y = 0; y <= cells; ++y) {
        for (std::uint32_t x = 0; x <= cells; ++x) {
            halvek::Vertex v;
            v.position = {static_cast<float>(x) / cells, static_cast<float>(y) / cells, 0.0f};
            v.normal = {0.0f, 0.0f, -1.0f};
            mesh.vertices.push_back(v);
        }
    }
    mesh.indices.reserve(std::size_t{cells} * cells * 6);
    for (std::uint32_t y = 0; y < cells; ++y) {
        for (std::uint32_t x = 0; x < cells; ++x) {
            const std::uint32_t a = y * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, d, b, a, c, d});
        }
    }
    return mesh;
}

void BM_LargeModelPlaced(benchmark::State& state) {
    std::unique_ptr<LiveEditor> live = halvek::bench::openLiveEditor("mesh-arrival-bench");
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    halvek::EditorState& editor = *live->state;
    editor.camera.position = {0.0f, 5.0f, -9.0f};
    editor.camera.yaw = 0.0f;
    editor.camera.pitch = 0.0f;
    for (int i = 0; i < 5; ++i) editorFrame(*live);
    halvek::EditorGpuAssetCache& cache = editor.gpuCache;
    const std::string path = "grid.glb";
    double longest = 0.0, firstDrawn = 0.0, steady = 0.0, waited = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        cache.invalidatePath(path);
        cache.meshAssets.emplace(cache.key(path), grid(static_cast<std::uint64_t>(state.range(0)) * 1000000));
        halvek::Entity& entity = editor.scene.createEntity("Grid");
        entity.mesh = halvek::MeshComponent{path, 0, true};
        entity.transform.scale = glm::vec3(10.0f);
        entity.transform.position = {-5.0f, 0.0f, 0.0f};
        halvek::bench::resetPeakMemory();
        state.ResumeTiming();
        std::vector<double> after;
        for (bool drawn = false; after.size() < 5;) {
            const double ms = editorFrame(*live);
            if (ms < 0.0) {
                state.SkipWithError("drawFrame failed");
                return;
            }
            longest = std::max(longest, ms);
            if (drawn) {
                after.push_back(ms);
            } else if (cache.gpuMeshes.contains(cache.key(path))) {
                // Resident by the end of a frame's fill means that frame drew it.
                drawn = true;
                firstDrawn += ms;
            } else {
                ++waited;
            }
        }
        std::sort(after.begin(), after.end());
        steady += after[after.size() / 2];
    }
    state.counters["longest_frame_ms"] = longest;
    state.counters["first_drawn_ms"] = benchmark::Counter(firstDrawn, benchmark::Counter::kAvgIterations);
    state.counters["drawing_ms"] = benchmark::Counter(steady, benchmark::Counter::kAvgIterations);
    state.counters["frames_waited"] = benchmark::Counter(waited, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MiB"] = static_cast<double>(halvek::bench::residentBytes("VmHWM")) / (1 << 20);
    state.SetLabel("heap: " + heapChoice);
}
BENCHMARK(BM_LargeModelPlaced)->Arg(1)->Arg(5)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
