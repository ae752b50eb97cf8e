// The content browser and the texture editor in headless editor frames: a
// frame with 2,000 folders in the tree and the grid, the first frames showing
// 200 texture tiles (worst frame, frames until every thumbnail shows), and a
// texture editor frame on a 4096 x 4096 PNG with its file read every frame
// (as before) and read once (now).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/panels/ContentBrowser.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/EditorHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvek::test::EditorHarness;

void makePng(const std::filesystem::path& path, const char* size, const char* colour) {
    std::filesystem::create_directories(path.parent_path());
    const std::string command =
        std::string("convert -size ") + size + " plasma:" + colour + " '" + path.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
}

void BM_BrowserFrame2000Folders(benchmark::State& bench) {
    EditorHarness editor([](const std::filesystem::path& root) {
        for (int i = 0; i < 2000; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "f%04d", i);
            std::filesystem::create_directories(root / "assets" / name / "inner");
        }
    });
    editor.frame();
    for (auto _ : bench) editor.frame();
}
BENCHMARK(BM_BrowserFrame2000Folders)->Unit(benchmark::kMillisecond);

void BM_BrowserFirstFrames200Textures(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        EditorHarness editor([](const std::filesystem::path& root) {
            makePng(root / "assets" / "tex" / "seed.png", "256x256", "green-blue");
            for (int i = 0; i < 200; ++i) {
                char name[16];
                std::snprintf(name, sizeof(name), "t%03d.png", i);
                std::filesystem::copy_file(root / "assets" / "tex" / "seed.png", root / "assets" / "tex" / name);
            }
            std::filesystem::remove(root / "assets" / "tex" / "seed.png");
        });
        editor.state().browserFolder = editor.state().assetRoot / "tex";
        bench.ResumeTiming();
        double worstMs = 0.0;
        int frames = 0;
        const Clock::time_point start = Clock::now();
        while (editor.backend().uploadedTextures.size() < 200 && frames < 1000) {
            const Clock::time_point t0 = Clock::now();
            editor.frame();
            worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ++frames;
        }
        bench.counters["worst_frame_ms"] = worstMs;
        bench.counters["frames_until_all"] = frames;
        bench.counters["ms_until_all"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
}
BENCHMARK(BM_BrowserFirstFrames200Textures)->Iterations(1)->Unit(benchmark::kMillisecond);

// The texture editor on a 4096 x 4096 PNG; with `readEveryFrame` the file is
// imported again each frame, as the editor did before it kept what it read.
void textureEditorFrames(benchmark::State& bench, bool readEveryFrame) {
    EditorHarness editor([](const std::filesystem::path& root) {
        makePng(root / "assets" / "big.png", "4096x4096", "red-yellow");
    });
    halvek::EditorState& state = editor.state();
    state.textureEditorAsset = 0;
    state.textureEditorOpen = true;
    editor.frame();
    const std::filesystem::path file = state.assets[0].path;
    for (auto _ : bench) {
        if (readEveryFrame) benchmark::DoNotOptimize(halvek::TextureImporter::load(file, false));
        editor.frame();
    }
}
void BM_TextureEditorFrameReadEveryFrame(benchmark::State& bench) { textureEditorFrames(bench, true); }
void BM_TextureEditorFrameReadOnce(benchmark::State& bench) { textureEditorFrames(bench, false); }
BENCHMARK(BM_TextureEditorFrameReadEveryFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureEditorFrameReadOnce)->Unit(benchmark::kMillisecond);

} // namespace
