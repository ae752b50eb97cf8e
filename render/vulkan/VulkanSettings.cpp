// Live settings of the backend (VSync, display mode, frame-rate limit, ray
// tracing and upscaling) and the hooks of the UI and upscaler roads.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "platform/window/PlatformWindow.h"
#include "render/swapchain/SwapchainChoice.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {

void VulkanContext::setFrameRateLimit(std::uint32_t framesPerSecond) {
    frameRateLimit_ = framesPerSecond;
    dynamicResolution_.targetMs = framesPerSecond > 0 ? 1000.0f / static_cast<float>(framesPerSecond) : 6.0f;
}

bool VulkanContext::setVSync(bool enabled, std::string& message) {
    if (enabled == vsync_) {
        message = std::string("VSync ") + (enabled ? "ON" : "OFF");
        return true;
    }
    const bool previous = vsync_;
    vsync_ = enabled;
    if (device_ != VK_NULL_HANDLE && recreateSwapchain()) {
        message = std::string("VSync ") + (enabled ? "ON" : "OFF") + " / present " +
                  presentModeName(presentMode_);
        return true;
    }
    vsync_ = previous;
    if (device_ != VK_NULL_HANDLE && recreateSwapchain()) {
        message = "VSync change failed; previous present mode restored";
    } else {
        message = "VSync change failed and swapchain restore failed";
    }
    return false;
}

bool VulkanContext::setDisplayMode(std::uint32_t width, std::uint32_t height, bool fullscreen, std::string& message) {
    if (!window_) {
        message = "Window unavailable";
        return false;
    }
    const std::uint32_t w = std::clamp<std::uint32_t>(width, 640, 7680);
    const std::uint32_t h = std::clamp<std::uint32_t>(height, 480, 4320);
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    if (!platform::setFullscreen(window_, fullscreen)) {
        message = "Fullscreen change failed: " + platform::lastError();
        return false;
    }
    fullscreen_ = fullscreen;
    if (!fullscreen) {
        if (!platform::setWindowSize(window_, static_cast<int>(w), static_cast<int>(h))) {
            message = "Resolution change failed: " + platform::lastError();
            return false;
        }
        platform::centreWindow(window_);
    }
    if (device_ == VK_NULL_HANDLE || !recreateSwapchain()) {
        message = "Display mode changed but swapchain recreation failed";
        return false;
    }
    message = std::string(fullscreen ? "Fullscreen" : "Windowed") + " " + std::to_string(w) + "x" + std::to_string(h);
    return true;
}

bool VulkanContext::applyRayTracingSettings(const RayTracingSettings& settings, std::string& message) {
    const RayTracingStatus next = renderhooks::resolveRayTracing(settings, rtCapabilities_);
    const bool hardwareNow = rtStatus_.active && rtStatus_.resolvedPath == 2;
    const bool hardwareNext = next.active && next.resolvedPath == 2;
    if (hardwareNow != hardwareNext) {
        message = "Hardware RT device mode changed; restart editor renderer required";
        return false;
    }
    rtSettings_ = settings;
    rtStatus_ = next;
    message = "RT live: " + renderhooks::rayTracingModeText(next.resolvedPath) + " / " +
              renderhooks::rayTracingQualityText(settings.quality);
    return true;
}

bool VulkanContext::applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) {
    if (device_ == VK_NULL_HANDLE) {
        message = "Renderer device not ready";
        return false;
    }
    const UpscalingStatus resolved = renderhooks::resolveUpscaling(settings, upCapabilities_);
    vkDeviceWaitIdle(device_);
    destroyUpscaler();
    upSettings_ = settings;
    upStatus_ = resolved;
    previousValid_ = false;
    jitterIndex_ = 0;
    if (!createUpscaler()) {
        upStatus_.active = false;
        upStatus_.resolvedBackend = 0;
        upStatus_.reason = "runtime upscaler resource creation failed";
        message = upStatus_.reason;
        return false;
    }
    if (settings.enabled && !upStatus_.active) {
        message = "Upscaler unavailable: " + upStatus_.reason;
        return false;
    }
    message = "Upscaling live: " +
              std::string(settings.enabled ? renderhooks::upscalerText(upStatus_.resolvedBackend) : "OFF") + " / " +
              renderhooks::upscalerQualityText(settings.quality);
    return true;
}

// The plugin host is not part of this backend yet: an active status cannot be
// served, so it is reported inactive with the adapter text.
bool VulkanContext::createUpscaler() {
    destroyUpscaler();
    if (!upStatus_.active) {
        std::cout << "[Upscaling] OFF reason=" << upStatus_.reason << '\n';
        return true;
    }
    upStatus_.active = false;
    upStatus_.resolvedBackend = 0;
    upStatus_.reason = "no compatible upscaler plugin adapter";
    return true;
}

void VulkanContext::destroyUpscaler() { upStatus_.pluginLive = false; }

bool VulkanContext::dispatchUpscaler(VkCommandBuffer, std::uint32_t, VkExtent2D, double) { return false; }

VkImage VulkanContext::upscalerOutputImage(std::uint32_t) const { return VK_NULL_HANDLE; }

int VulkanContext::runGame(const FrameCallback& callback) {
    if (!initialized_ || !callback) return 2;
    return 4;
}

} // namespace halvek
