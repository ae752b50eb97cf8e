// halvek-render-smoke: opens the Vulkan backend and runs its standalone loop.
//   --smoke              draw 4 frames and end
//   --benchmark <secs>   draw for that long and print the [Benchmark] lines
//   --size <w> <h>       window size (default 1280 x 720)
//   --vsync              present with FIFO
// Exit codes: the loop's result, 1 when no backend exists, 2 when it cannot start.
#include <iostream>
#include <string>

#include "engine/core/NumberParse.h"
#include "render/vulkan/RenderBackendFactory.h"

int main(int argc, char** argv) {
    halvek::RenderBackendConfig config;
    config.title = "Halvek Render Smoke";
    bool smoke = false;
    double seconds = 0.0;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--smoke") {
                smoke = true;
            } else if (arg == "--benchmark" && i + 1 < argc) {
                seconds = halvek::num::toDouble(argv[++i]);
            } else if (arg == "--size" && i + 2 < argc) {
                config.width = static_cast<std::uint32_t>(halvek::num::toULong(argv[++i]));
                config.height = static_cast<std::uint32_t>(halvek::num::toULong(argv[++i]));
            } else if (arg == "--vsync") {
                config.vsync = true;
            } else {
                std::cerr << "usage: halvek-render-smoke [--smoke] [--benchmark <seconds>] [--size <w> <h>] [--vsync]\n";
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "invalid argument: " << e.what() << '\n';
        return 1;
    }
    auto backend = halvek::createRenderBackend(0);
    if (!backend) return 1;
    if (!backend->initialize(config)) return 2;
    return backend->runStandalone(smoke, seconds);
}
