// Frames of the Build/Package window while a build runs with a 10 MB log.
// "WholeRead" starts the log view over each frame, so the window reads and
// scans the whole file as it did before the incremental read; "Incremental"
// keeps the view, so a frame reads only what the build appended (nothing, or
// 4 KB per frame). Both draw the same window in a headless UI context.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "editor/project/PackageWindow.h"
#include "editor/state/EditorState.h"
#include "tests/support/HeadlessUi.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    Fixture() {
        folder = fs::temp_directory_path() / "halvek-package-window-bench";
        fs::create_directories(folder);
        log = folder / "package.log";
        std::FILE* file = std::fopen(log.c_str(), "wb");
        const std::string line = "[ 42%] Building CXX object engine/scene/CMakeFiles/halvek_scene.dir/Scene.cpp.obj\n";
        std::size_t written = 0;
        std::fputs("[Editor Package] START\n[Windows] Configure\n[Windows] Build Release\n", file);
        while (written < 10u * 1024u * 1024u) {
            std::fwrite(line.data(), 1, line.size(), file);
            written += line.size();
        }
        std::fclose(file);
        state.packageWindowOpen = true;
        state.packageBuild.targetFolder = folder / "out";
        state.packageBuild.logPath = log;
        state.packageBuild.running = true;  // shown as a running build
    }
    ~Fixture() {
        state.packageBuild.running = false;
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void frame() {
        ImGui::NewFrame();
        halvek::drawPackageWindow(state);
        ImGui::Render();
    }
    void append(const std::string& bytes) {
        std::FILE* file = std::fopen(log.c_str(), "ab");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    halvek::test::HeadlessUi ui;
    fs::path folder;
    fs::path log;
    halvek::EditorState state;
};

void BM_PackageWindowFrame_WholeRead(benchmark::State& bench) {
    Fixture fixture;
    for (auto _ : bench) {
        fixture.state.packageBuild.log.reset(fixture.log);
        fixture.frame();
    }
    bench.counters["log_MB"] = static_cast<double>(fixture.state.packageBuild.log.text().size()) / 1048576.0;
}
BENCHMARK(BM_PackageWindowFrame_WholeRead)->Unit(benchmark::kMillisecond);

void BM_PackageWindowFrame_Incremental(benchmark::State& bench) {
    Fixture fixture;
    const std::string chunk(4096, 'x');
    fixture.frame();
    for (auto _ : bench) {
        if (bench.range(0) != 0) {
            bench.PauseTiming();
            fixture.append(chunk);
            bench.ResumeTiming();
        }
        fixture.frame();
    }
    bench.counters["log_MB"] = static_cast<double>(fixture.state.packageBuild.log.text().size()) / 1048576.0;
}
BENCHMARK(BM_PackageWindowFrame_Incremental)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
