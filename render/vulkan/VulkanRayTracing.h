// The ray-tracing binding: the settings, capabilities and resolved path, the
// device functions of the hardware ray-query road, and per frame slot the
// scene's acceleration structures (the frame's boxes as one bottom level
// under a one-instance top level, bound as binding 7 of the slot's scene set).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

#include "render/api/RenderSettings.h"
#include "render/prepare/PreparedRenderFrame.h"
#include "render/vulkan/VulkanFrameRing.h"

namespace halvek {

class VulkanDevice;

class VulkanRayTracing {
public:
    // Probes the hardware and resolves the settings (initialisation).
    void configure(const RayTracingSettings& settings);
    // A live change; one that would switch the hardware road on or off needs a restart.
    bool applySettings(const RayTracingSettings& settings, std::string& message);
    // True while the hardware ray-query road is in use (the device is made for it).
    bool hardwareLive() const { return status_.active && status_.resolvedPath == 2; }
    const RayTracingSettings& settings() const { return settings_; }
    const RayTracingCapabilities& capabilities() const { return capabilities_; }
    const RayTracingStatus& status() const { return status_; }

    // The hardware road's device functions; false when one is missing.
    bool loadFunctions(VkDevice device);
    // The frame's scene for the slot, built in `commandBuffer` and written to
    // binding 7 of `sceneSet` (nothing to do off the hardware road).
    bool upload(const VulkanDevice& device, const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer,
                std::uint32_t slot, VkDescriptorSet sceneSet);
    void destroy(const VulkanDevice& device);

private:
    struct Scene {
        VkBuffer geometryBuffer = VK_NULL_HANDLE;
        VkDeviceMemory geometryMemory = VK_NULL_HANDLE;
        VkAccelerationStructureKHR bottomLevel = VK_NULL_HANDLE;
        VkBuffer bottomBuffer = VK_NULL_HANDLE;
        VkDeviceMemory bottomMemory = VK_NULL_HANDLE;
        VkAccelerationStructureKHR topLevel = VK_NULL_HANDLE;
        VkBuffer topBuffer = VK_NULL_HANDLE;
        VkDeviceMemory topMemory = VK_NULL_HANDLE;
        VkBuffer bottomScratch = VK_NULL_HANDLE;
        VkDeviceMemory bottomScratchMemory = VK_NULL_HANDLE;
        VkBuffer topScratch = VK_NULL_HANDLE;
        VkDeviceMemory topScratchMemory = VK_NULL_HANDLE;
        VkBuffer instanceBuffer = VK_NULL_HANDLE;
        VkDeviceMemory instanceMemory = VK_NULL_HANDLE;
    };
    void destroyScene(const VulkanDevice& device, Scene& scene);

    RayTracingSettings settings_;
    RayTracingCapabilities capabilities_;
    RayTracingStatus status_;
    std::array<Scene, kFramesInFlight> scenes_{};
    PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructure_ = nullptr;
    PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructure_ = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizes_ = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructures_ = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddress_ = nullptr;
};

// A buffer's device address (vkGetBufferDeviceAddress, else its KHR form); 0 when neither exists.
std::uint64_t loadBufferDeviceAddress(VkDevice device, VkBuffer buffer);

} // namespace halvek
