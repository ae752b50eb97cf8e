// How long a texture set on a material takes to be drawn, on the machine's
// Vulkan driver: editor frames (textures collected, frame filled and drawn,
// as the editor's frame does) from the one after the material names the file
// until the first frame that draws it, and the longest of those frames. The
// files are the ones make_texture_fixtures.sh writes with --arrival into the
// folder named by HALVEK_TEXTURE_ARRIVAL_DIR (tex1024.png ... tex8192.jpg).
// Each 8192 x 8192 texture stays on the GPU for the rest of the process, so
// run one file a process, interleaved with the build compared against:
//   scripts/gpu-test.sh build/bench/bin/texture_arrival_bench --benchmark_filter='/8192png'
// The peak resident memory of the process is given beside the times, and the
// time from the frame that starts copying the texture to the GPU to the one
// that draws it. HALVEK_TEXTURE_UPLOAD_MS sets the frame's upload time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "editor/state/EditorState.h"
#include "render/vulkan/VulkanContext.h"
#include "bench/support/HeapChoice.h"
#include "bench/support/LiveEditor.h"
#include "bench/support/ResidentMemory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using halvek::bench::LiveEditor;
using halvek::bench::editorFrame;

// The heap as HALVEK_BENCH_HEAP chooses, before any thread takes memory.
const std::string heapChoice = halvek::bench::chooseHeap();

// An editor state drawing a lit box through a real Vulkan backend, textures
// decoded in the background as the editor has them.
LiveEditor* liveEditor() {
    static std::unique_ptr<LiveEditor> live = [] {
        std::unique_ptr<LiveEditor> made = halvek::bench::openLiveEditor("texture-arrival-bench");
        if (!made) return made;
        made->state->gpuCache.decodeTexturesInBackground = true;
        // Workers as the editor runs them: forked by a launcher, one started
        // ahead of the next texture.
        made->state->gpuCache.imports.settings.keepStandby = true;
        made->state->gpuCache.imports.settings.launcher = true;
        made->state->gpuCache.imports.standBy();
        // The editor's launcher is up long before a user names a texture.
        for (int i = 0; i < 500 && !made->state->gpuCache.imports.launcherReady(); ++i) ::usleep(10000);
        if (const char* ms = std::getenv("HALVEK_TEXTURE_UPLOAD_MS"))
            made->state->gpuCache.textureUploadTime = std::chrono::microseconds(std::atoll(ms) * 1000);
        made->state->scene.world.skyEnabled = true;
        halvek::Entity& box = made->state->scene.createEntity("Box");
        box.mesh = halvek::MeshComponent{"", 0, true};
        box.material = halvek::MaterialComponent{};
        made->state->camera.position = {0.0f, 1.0f, -4.0f};
        return made;
    }();
    return live.get();
}

void BM_TextureSetToDrawn(benchmark::State& state, const char* file) {
    const char* folder = std::getenv("HALVEK_TEXTURE_ARRIVAL_DIR");
    if (!folder || !fs::exists(fs::path(folder) / file)) {
        state.SkipWithError("set HALVEK_TEXTURE_ARRIVAL_DIR to a folder of make_texture_fixtures.sh --arrival");
        return;
    }
    LiveEditor* live = liveEditor();
    if (!live) {
        state.SkipWithError("no Vulkan window: run under scripts/gpu-test.sh");
        return;
    }
    const std::string texture = (fs::path(folder) / file).string();
    halvek::EditorGpuAssetCache& cache = live->state->gpuCache;
    double longest = 0.0;
    double frames = 0.0;
    double uploading = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        halvek::Entity& box = live->state->scene.entities().front();
        box.material->textures[0].clear();
        cache.invalidatePath(texture);
        cache.texturesUploaded = 0;  // the pool is not what is measured
        for (int i = 0; i < 3; ++i) editorFrame(*live);
        // Set as the editor sets it: inside a frame, once the frame has its
        // swapchain image (the UI and the bridge are run after that wait).
        live->context->beginFrame();
        box.material->textures[0] = texture;
        state.ResumeTiming();
        Clock::time_point uploadStart{};
        for (;;) {
            const auto frameStart = Clock::now();
            const double ms = editorFrame(*live);
            if (ms < 0.0) {
                state.SkipWithError("drawFrame failed");
                return;
            }
            longest = std::max(longest, ms);
            ++frames;
            if (uploadStart == Clock::time_point{} && cache.textureUploading) uploadStart = frameStart;
            // Resident by the end of a frame's fill means that frame drew it.
            if (cache.gpuTextures.contains(cache.key(texture))) {
                if (uploadStart == Clock::time_point{}) uploadStart = frameStart;
                uploading += msSince(uploadStart);
                break;
            }
            if (!cache.failedTextures.empty() || !cache.failedTextureImports.empty()) {
                state.SkipWithError("the texture was refused");
                return;
            }
        }
    }
    state.counters["longest_frame_ms"] = longest;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["upload_ms"] = benchmark::Counter(uploading, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MiB"] = static_cast<double>(halvek::bench::residentBytes("VmHWM")) / (1 << 20);
    state.SetLabel("heap: " + heapChoice);
}
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 1024png, "tex1024.png")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 1024jpg, "tex1024.jpg")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 4096png, "tex4096.png")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 4096jpg, "tex4096.jpg")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 8192png, "tex8192.png")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextureSetToDrawn, 8192jpg, "tex8192.jpg")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
