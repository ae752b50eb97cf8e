// Vulkan renderer seam of the game loop.
#include "game/vulkan/VulkanGameRenderer.h"

#include "game/GameLoop.h"
#include "platform/gameinput/SdlGamePlatform.h"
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

bool VulkanGameRenderer::drawFrame(const RenderFrame& frame, bool) {
    return backend_.drawFrame(&frame);
}

void VulkanGameRenderer::waitIdle() {
    // VulkanContext offers no public idle wait yet; its shutdown waits for the
    // device before anything is released, which covers the loop's way out.
}

int runGameOnVulkan(VulkanContext& backend, const RenderBackendConfig& config, const FrameCallback& callback) {
    platform::SdlGamePlatform platform(backend.window());
    VulkanGameRenderer renderer(backend);
    return runGameLoop(config, platform, renderer, callback);
}

} // namespace halvek
