// Frame time at 1600x900 on one GPU and as a split frame whose right half is
// drawn by an explicit worker context and composed through host memory (the
// worker shares the one GPU here). The difference is what host staging (the
// read-back, the CPU copy and the upload of 800x900x4 bytes) and the job
// hand-off add to a frame; BM_StagingCopyOnly times the CPU copy alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "render/vulkan/VulkanContext.h"

namespace halvek {
namespace {

RenderFrame sceneFrame() {
    RenderFrame frame;
    frame.viewProjection = glm::perspective(0.9f, 1600.0f / 900.0f, 0.1f, 100.0f) *
                           glm::lookAt(glm::vec3(0, 2, 8), glm::vec3(0), glm::vec3(0, 1, 0));
    frame.cameraPosition = {0, 2, 8};
    frame.dynamicResolution = false;
    for (int i = 0; i < 64; ++i) {
        DrawItem item;
        item.model = glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i % 8) - 3.5f, 0.0f,
                                                               static_cast<float>(i / 8) - 3.5f));
        item.color = {0.2f + 0.01f * static_cast<float>(i), 0.5f, 0.7f, 1.0f};
        frame.drawItems.push_back(item);
    }
    return frame;
}

void drawFrames(benchmark::State& state, MultiGpuMode mode) {
    VulkanContext::allowSameGpuWorkerForTesting(true);
    RenderBackendConfig config;
    config.title = "Halvek host staging benchmark";
    config.width = 1600;
    config.height = 900;
    config.frameRateLimit = 0;
    config.multiGpuMode = mode;
    auto context = std::make_unique<VulkanContext>();
    if (!context->initialize(config)) {
        state.SkipWithError("backend failed to start (no display?)");
        return;
    }
    if (mode == MultiGpuMode::Always && !context->isMultiGpuActive()) {
        state.SkipWithError("no explicit worker");
        return;
    }
    const RenderFrame frame = sceneFrame();
    for (int i = 0; i < 5; ++i) context->drawFrame(&frame);
    for (auto _ : state) {
        if (!context->drawFrame(&frame)) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    if (mode == MultiGpuMode::Always && !context->isMultiGpuActive()) state.SkipWithError("worker failed over");
}

void BM_FrameOneGpu(benchmark::State& state) { drawFrames(state, MultiGpuMode::Off); }
void BM_FrameSplitHostStaging(benchmark::State& state) { drawFrames(state, MultiGpuMode::Always); }

// The CPU side of host staging alone: the worker's read-back copied into its
// byte vector and the bytes copied into the primary's upload buffer.
void BM_StagingCopyOnly(benchmark::State& state) {
    const std::size_t bytes = 800u * 900u * 4u;
    std::vector<std::uint8_t> mapped(bytes, 7), cpu, upload(bytes);
    for (auto _ : state) {
        cpu.resize(bytes);
        std::memcpy(cpu.data(), mapped.data(), bytes);
        std::memcpy(upload.data(), cpu.data(), bytes);
        benchmark::DoNotOptimize(upload.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes) * 2);
}

BENCHMARK(BM_FrameOneGpu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FrameSplitHostStaging)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StagingCopyOnly)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace halvek
