// A texture's CPU side on its way to the GPU, file by file: the time and the
// peak of resident memory over what was resident before (peak_MiB), for
//   /0  the importer's decode of the whole file to RGBA8 in this process, with
//       the mip levels written into a block beside it, and
//   /1  decodeTextureForUpload, as the editor's decode threads run it: the
//       decode and levels in an import worker (forked by its launcher), the
//       sealed chain taken back; its peak is the editor's side alone.
// The files are those of the folder HALVEK_TEXTURE_FIXTURES names (make them
// with make_texture_fixtures.sh); each one is a benchmark of its own.
//   HALVEK_TEXTURE_FIXTURES=/tmp/tex build/bench/bin/texture_decode_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <exception>
#include <string>

#include "bench/support/ResidentMemory.h"
#include "editor/world/TextureDecodeThread.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "render/resources/TextureMath.h"

namespace {

void decodeFile(benchmark::State& state, const std::string& file) {
    double peakMiB = 0;
    for (auto _ : state) {
        const std::uint64_t before = halvek::bench::residentBytes("VmRSS");
        halvek::bench::resetPeakMemory();
        if (state.range(0) == 0) {
            halvek::TextureAsset image;
            try {
                image = halvek::TextureImporter::load(file, false);
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                return;
            }
            const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
            const std::uint64_t tail = halvek::rgbaChainBytes(image.width, image.height) - image.data.size();
            std::unique_ptr<std::uint8_t[]> levels(new std::uint8_t[tail]);
            halvek::writeMipLevels(image.data.data(), w, h, levels.get());
            benchmark::DoNotOptimize(levels.get());
            peakMiB = std::max(peakMiB, static_cast<double>(halvek::bench::residentBytes("VmHWM") - before) / (1 << 20));
        } else {
            static halvek::ImportWorkers* workers = [] {
                auto* made = new halvek::ImportWorkers();  // lives as long as the program
                made->settings.launcher = true;
                made->settings.keepStandby = true;
                made->standBy();
                return made;
            }();
            const std::atomic<bool> cancel = false;
            halvek::DecodedTexture done = halvek::decodeTextureForUpload(*workers, file, cancel);
            if (!done.error.empty()) {
                state.SkipWithError(done.error.c_str());
                return;
            }
            benchmark::DoNotOptimize(done.data.pixels.data());
            peakMiB = std::max(peakMiB, static_cast<double>(halvek::bench::residentBytes("VmHWM") - before) / (1 << 20));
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
