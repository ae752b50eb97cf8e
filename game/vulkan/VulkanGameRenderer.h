// The game loop on the Vulkan backend: the renderer seam over VulkanContext
// (interface start, per-frame backends, draw) and the call that runs the
// game loop on a started backend with the SDL2 platform seam.
#pragma once

#include "game/GameRenderer.h"
#include "render/api/FrameCallback.h"
#include "render/api/RenderBackendConfig.h"

namespace halvek {

class VulkanContext;

class VulkanGameRenderer : public IGameRenderer {
public:
    explicit VulkanGameRenderer(VulkanContext& backend) : backend_(backend) {}

    bool initialized() const override;
    bool uiReady() const override;
    bool startUi() override;
    void beginUiFrame() override;
    // The backend's UI pass draws only draw data finished since its last
    // draw, so a frame without an interface frame shows no interface.
    bool drawFrame(const RenderFrame& frame, bool withUi) override;
    void waitIdle() override;

private:
    VulkanContext& backend_;
};

// Runs the game loop on `backend`, which was initialised with `config`.
int runGameOnVulkan(VulkanContext& backend, const RenderBackendConfig& config, const FrameCallback& callback);

// Makes this game loop the one that VulkanContext::runGame runs, on the
// backend's own configuration.
void installVulkanGameLoop();

} // namespace halvek
