// Live settings of the backend (VSync, display mode, frame-rate limit, ray
// tracing and upscaling) and the game run loop's hook.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "platform/window/PlatformWindow.h"
#include "render/api/GameLoopHook.h"
#include "render/swapchain/SwapchainChoice.h"

namespace halvek {

// The limit also sets the dynamic-resolution frame-time target: 60 fps gives 1000 / 60 ≈ 16.7 ms,
// while 0 means no limit and the target falls back to 6 ms.
void VulkanContext::setFrameRateLimit(std::uint32_t framesPerSecond) {
    config_.frameRateLimit = framesPerSecond;
    dynamicResolution_.targetMs = framesPerSecond > 0 ? 1000.0f / static_cast<float>(framesPerSecond) : 6.0f;
}

bool VulkanContext::setVSync(bool enabled, std::string& message) {
    // Asking for the mode already in effect rebuilds nothing and reports success.
    if (enabled == swapchain_.vsync()) {
        message = std::string("VSync ") + (enabled ? "ON" : "OFF");
        return true;
    }
    const bool previous = swapchain_.vsync();
    // The swapchain takes the new setting before the rebuild, and config_.vsync changes only once
    // the rebuild succeeds, so it keeps matching the mode actually presented.
    swapchain_.setVSync(enabled);
    if (gpu_.device() != VK_NULL_HANDLE && recreateSwapchain()) {
        message = std::string("VSync ") + (enabled ? "ON" : "OFF") + " / present " +
                  presentModeName(swapchain_.presentMode());
        config_.vsync = enabled;
        return true;
    }
    // On failure the previous setting goes back and the swapchain is rebuilt once more; false is
    // returned either way, and the message tells whether that restore worked.
    swapchain_.setVSync(previous);
    if (gpu_.device() != VK_NULL_HANDLE && recreateSwapchain()) {
        message = "VSync change failed; previous present mode restored";
    } else {
        message = "VSync change failed and swapchain restore failed";
    }
    return false;
}

bool VulkanContext::setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen, std::string& message) {
    SDL_Window* const window = gpu_.window();
    if (!window) {
        message = "Window unavailable";
        return false;
    }
    // Sizes are clamped to 640x480 through 7680x4320, so 320x200 becomes 640x480; the message
    // reports the clamped size even in fullscreen, where the size is not applied.
    const std::uint32_t w = std::clamp<std::uint32_t>(width, 640, 7680);
    const std::uint32_t h = std::clamp<std::uint32_t>(height, 480, 4320);
    // The GPU goes idle before the window changes under the swapchain.
    gpu_.waitIdle();
    if (!platform::setFullscreen(window, fullscreen)) {
        message = "Fullscreen change failed: " + platform::lastError();
        return false;
    }
    // Only windowed mode takes the requested size and is centred; fullscreen keeps the size the
    // platform gives it.
    if (!fullscreen) {
        if (!platform::setWindowSize(window, static_cast<int>(w), static_cast<int>(h))) {
            message = "Resolution change failed: " + platform::lastError();
            return false;
        }
        platform::centreWindow(window);
    }
    // A failure here leaves the window already changed; only the swapchain is missing.
    if (gpu_.device() == VK_NULL_HANDLE || !recreateSwapchain()) {
        message = "Display mode changed but swapchain recreation failed";
        return false;
    }
    message = std::string(fullscreen ? "Fullscreen" : "Windowed") + " " + std::to_string(w) + "x" + std::to_string(h);
    return true;
}

bool VulkanContext::applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) {
    return rayTracing_.applySettings(settings, message);
}

bool VulkanContext::applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) {
    if (gpu_.device() == VK_NULL_HANDLE) {
        message = "Renderer device not ready";
        return false;
    }
    // history_ is reset before the new settings are tried, even when applying them then fails.
    history_.reset();
    return upscaler_.applySettings(gpu_, swapchain_, settings, message);
}

// Returns 2 when not initialized, without a callback or without a linked runner; otherwise the
// runner's own result.
int VulkanContext::runGame(const FrameCallback& callback) {
    if (!initialized_ || !callback) return 2;
    const GameLoopRunner runner = installedGameLoopRunner();
    if (!runner) {
        std::cerr << "[Renderer] no game loop is linked into this program\n";
        return 2;
    }
    return runner(*this, callback);
}

} // namespace halvek
