// A texture's CPU side on its way to the GPU, file by file: the time and the
// peak of resident memory over what was resident before (peak_MiB), for
//   /0  stb_image's decode of the whole file to RGBA8 with the mip levels
//       written into a block beside it (how textures were read before), and
//   /1  decodeTextureForUpload, as the editor's decode thread runs it.
// The files are those of the folder HALVEK_TEXTURE_FIXTURES names (make them
// with make_texture_fixtures.sh); each one is a benchmark of its own.
//   HALVEK_TEXTURE_FIXTURES=/tmp/tex build/bench/bin/texture_decode_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <stb_image.h>

#include "editor/world/TextureDecodeThread.h"
#include "engine/assets/import/TextureImporter.h"
#include "render/resources/TextureMath.h"

namespace {

std::uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void decodeFile(benchmark::State& state, const std::string& file) {
    double peakMiB = 0;
    for (auto _ : state) {
        const std::uint64_t before = statusBytes("VmRSS");
        resetPeak();
        if (state.range(0) == 0) {
            int w = 0, h = 0, n = 0;
            stbi_set_flip_vertically_on_load_thread(0);
            stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &n, 4);
            if (pixels == nullptr) {
                state.SkipWithError(stbi_failure_reason());
                return;
            }
            const std::uint64_t tail = halvek::rgbaChainBytes(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) -
                                       std::uint64_t{static_cast<std::uint32_t>(w)} * static_cast<std::uint32_t>(h) * 4;
            std::unique_ptr<std::uint8_t[]> levels(new std::uint8_t[tail]);
            halvek::writeMipLevels(pixels, w, h, levels.get());
            benchmark::DoNotOptimize(levels.get());
            peakMiB = std::max(peakMiB, static_cast<double>(statusBytes("VmHWM") - before) / (1 << 20));
            stbi_image_free(pixels);
        } else {
            const std::atomic<bool> cancel = false;
            halvek::DecodedTexture done = halvek::decodeTextureForUpload(file, cancel);
            if (!done.error.empty()) {
                state.SkipWithError(done.error.c_str());
                return;
            }
            benchmark::DoNotOptimize(done.data.pixels.data());
            peakMiB = std::max(peakMiB, static_cast<double>(statusBytes("VmHWM") - before) / (1 << 20));
        }
    }
    state.counters["peak_MiB"] = peakMiB;
}

const int registered = [] {
    const char* folder = std::getenv("HALVEK_TEXTURE_FIXTURES");
    if (folder == nullptr || !std::filesystem::is_directory(folder)) return 0;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().string();
        benchmark::RegisterBenchmark(("Decode/" + entry.path().filename().string()).c_str(),
                                     [file](benchmark::State& state) { decodeFile(state, file); })
            ->Arg(0)
            ->Arg(1)
            ->Iterations(2)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        ++count;
    }
    return count;
}();

} // namespace
