// An editor state drawing through a real Vulkan window, for the benchmarks that
// time what a user sees: 1280 x 720, no frame-rate limit, its engine and asset
// roots in a fresh folder of the process's own under the temporary directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "editor/state/EditorState.h"
#include "editor/world/RenderFrameFill.h"
#include "render/vulkan/VulkanContext.h"

namespace halvek::bench {

struct LiveEditor {
    std::unique_ptr<EditorState> state;
    VulkanContext* context = nullptr;  // owned by state->backend
    std::filesystem::path root;
};

// The editor with its window open; null when no Vulkan window could be made
// (run under scripts/gpu-test.sh). `name` names the folder and the window.
inline std::unique_ptr<LiveEditor> openLiveEditor(const std::string& name) {
    auto made = std::make_unique<LiveEditor>();
    made->root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made->root / "assets");
    made->state = std::make_unique<EditorState>();
    made->state->engineRoot = made->root;
    made->state->assetRoot = made->root / "assets";
    auto context = std::make_unique<VulkanContext>();
    RenderBackendConfig config;
    config.title = "Halvek " + name;
    config.width = 1280;
    config.height = 720;
    config.frameRateLimit = 0;
    if (!context->initialize(config)) return nullptr;
    made->context = context.get();
    made->state->backend = std::move(context);
    made->state->gpuCache.backend = made->context;
    made->state->viewportSize = {1280.0f, 720.0f};
    return made;
}

// One editor frame as the editor's frame has it: the frame's swapchain image
// taken, mesh uploads stepped, textures collected, camera, fill, draw. Its
// wall time in milliseconds, negative when the draw failed.
inline double editorFrame(LiveEditor& live) {
    const auto start = std::chrono::steady_clock::now();
    live.context->beginFrame();
    live.state->gpuCache.stepMeshUploads();
    live.state->gpuCache.collectTextures();
    RenderFrame frame;
    writeFrameCamera(*live.state, InputState{}, frame);
    fillRenderFrame(*live.state, frame);
    if (!live.context->drawFrame(&frame)) return -1.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace halvek::bench
