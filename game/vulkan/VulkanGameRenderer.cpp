// Vulkan renderer seam of the game loop.
#include "game/vulkan/VulkanGameRenderer.h"

#include "game/GameLoop.h"
#include "game/sdl/SdlGamePlatform.h"
#include "render/api/GameLoopHook.h"
#include "render/vulkan/VulkanContext.h"

namespace halvek {

bool VulkanGameRenderer::initialized() const {
    return backend_.initialized();
}

bool VulkanGameRenderer::uiReady() const {
    return backend_.imguiReady();
}

bool VulkanGameRenderer::startUi() {
    return backend_.initImGui();
}

void VulkanGameRenderer::beginUiFrame() {
    backend_.beginUiFrame();
}

// Only the frame's address is passed on; the withUi flag is not forwarded to the backend.
bool VulkanGameRenderer::drawFrame(const RenderFrame& frame, bool) {
    return backend_.drawFrame(&frame);
}

void VulkanGameRenderer::waitIdle() { backend_.waitIdle(); }

// The platform and renderer live on this call's stack and wrap the backend's window and context,
// so they exist only while the loop runs. The loop's result is returned as is.
int runGameOnVulkan(VulkanContext& backend, const RenderBackendConfig& config, const FrameCallback& callback) {
    platform::SdlGamePlatform platform(backend.window());
    VulkanGameRenderer renderer(backend);
    return runGameLoop(config, platform, renderer, callback);
}

namespace {

// Returns 2 when the backend handed over is not a VulkanContext. Otherwise the loop runs with the
// backend's own configuration.
int runInstalledGameLoop(IRenderBackend& backend, const FrameCallback& callback) {
    auto* vulkan = dynamic_cast<VulkanContext*>(&backend);
    if (!vulkan) return 2;
    return runGameOnVulkan(*vulkan, vulkan->config(), callback);
}

} // namespace

// Registers runInstalledGameLoop as the runner of the game loop.
void installVulkanGameLoop() { installGameLoopRunner(&runInstalledGameLoop); }

} // namespace halvek
