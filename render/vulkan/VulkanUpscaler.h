// The upscaler binding: the upscaling settings, capabilities and status, one
// output image per swapchain image, the loaded vendor plugin and its
// instance, and the per-frame dispatch from the off-screen targets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/api/RenderSettings.h"

namespace halvek {

class UpscalerModule;
class VulkanDevice;
class VulkanSwapchain;

class VulkanUpscaler {
public:
    // What a dispatch takes from the frame: jitter, the camera and whether
    // the history still holds.
    struct FrameInputs {
        VkExtent2D renderExtent{0, 0};
        double frameSeconds = 0.0;
        float pixelJitter[2] = {0.0f, 0.0f};
        float cameraNear = 0.0f;
        float cameraFar = 0.0f;
        float cameraFov = 0.0f;
        bool historyValid = false;
    };

    // Probes the upscalers and resolves the settings (initialisation).
    void configure(const UpscalingSettings& settings);
    bool create(const VulkanDevice& device, const VulkanSwapchain& swapchain);
    void destroy(VkDevice device);
    // A live settings change; one that cannot be served leaves the previous settings in force.
    bool applySettings(const VulkanDevice& device, const VulkanSwapchain& swapchain,
                       const UpscalingSettings& settings, std::string& message);

    bool dispatch(VkCommandBuffer commandBuffer, std::uint32_t imageIndex, const VulkanSwapchain& swapchain,
                  const FrameInputs& inputs);
    VkImage outputImage(std::uint32_t imageIndex) const;

    bool active() const { return status_.active; }
    float ratio() const { return status_.upscaleRatio; }
    const UpscalingCapabilities& capabilities() const { return capabilities_; }
    const UpscalingStatus& status() const { return status_; }
    std::uint64_t dispatchCount() const { return dispatches_; }

private:
    VkFormat chooseOutputFormat(const VulkanDevice& device, VkFormat swapchainFormat) const;

    UpscalingSettings settings_;
    UpscalingCapabilities capabilities_;
    UpscalingStatus status_;
    std::uint64_t dispatches_ = 0;
    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> memories_;
    std::vector<VkImageView> views_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    std::shared_ptr<UpscalerModule> module_;
    std::uint64_t instance_ = 0;
    bool live_ = false;
};

} // namespace halvek
