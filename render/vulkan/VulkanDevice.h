// The backend's window, Vulkan instance and surface, the GPU choice (one GPU
// or a linked device group), the logical device with its queues, features and
// memory types, the graphics queue's command pool, and the allocation helpers
// every other part of the backend makes its buffers and images with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include "render/api/RenderBackendConfig.h"
#include "render/vulkan/HostBuffer.h"

namespace halvek {

class VulkanDevice {
public:
    struct QueueFamilies {
        std::optional<std::uint32_t> graphics;
        std::optional<std::uint32_t> present;
    };
    struct SwapchainSupport {
        VkSurfaceCapabilitiesKHR capabilities{};
        std::vector<VkSurfaceFormatKHR> formats;
        std::vector<VkPresentModeKHR> presentModes;
    };
    // What the rest of the backend asks of the device it gets.
    struct Options {
        std::int32_t forcedGpuIndex = -1;
        MultiGpuMode multiGpuMode = MultiGpuMode::Auto;
        bool worker = false;              // the explicit second-GPU worker context
        bool upscalingActive = false;     // no linked split frame under temporal upscaling
        bool hardwareRayTracing = false;  // acceleration structures and ray queries
    };

    // Start-up in this order; each prints its own failure message.
    bool startVideo();
    bool openWindow(const RenderBackendConfig& config);
    bool createInstance();
    bool createSurface();
    bool selectPhysicalDevice(const Options& options);
    bool createDevice(const Options& options);
    bool createCommandPool();
    // Releases the command pool, device, surface, instance and window; safe at any stage.
    void destroy();
    void waitIdle() const;

    SDL_Window* window() const { return window_; }
    VkInstance instance() const { return instance_; }
    VkSurfaceKHR surface() const { return surface_; }
    VkPhysicalDevice physical() const { return physicalDevice_; }
    VkDevice device() const { return device_; }
    VkQueue graphicsQueue() const { return graphicsQueue_; }
    VkQueue presentQueue() const { return presentQueue_; }
    VkCommandPool commandPool() const { return commandPool_; }
    const QueueFamilies& families() const { return families_; }
    const VkPhysicalDeviceProperties& properties() const { return properties_; }
    const std::string& gpuName() const { return gpuName_; }
    // What the GPU choice found ("Single GPU", a linked group and its split).
    const std::string& groupStatus() const { return groupStatus_; }
    std::size_t groupSize() const { return deviceGroup_.size(); }
    bool linkedDeviceGroup() const { return deviceGroup_.size() > 1; }
    bool linkedSplitFrame() const { return linkedSplitFrame_; }
    // The device mask of a linked group (its address is handed to group submits).
    const std::uint32_t& deviceMask() const { return deviceMask_; }
    bool multiDrawIndirect() const { return multiDrawIndirect_; }
    bool drawIndirectFirstInstance() const { return drawIndirectFirstInstance_; }
    bool samplerAnisotropy() const { return samplerAnisotropy_; }
    bool independentBlend() const { return independentBlend_; }
    // Swapchain images may be viewed in a second format of their size class
    // (the UI draws through a UNORM view of an sRGB image).
    bool mutableSwapchainFormat() const { return mutableSwapchainFormat_; }

    QueueFamilies findQueueFamilies(VkPhysicalDevice gpu) const;
    bool hasRequiredDeviceExtensions(VkPhysicalDevice gpu) const;
    SwapchainSupport querySwapchainSupport(VkPhysicalDevice gpu) const;

    // Memory, buffers and images (VulkanDeviceMemory.cpp).
    // The largest staging buffer a buffer upload or read-back makes; larger
    // data goes through it piece by piece.
    static constexpr VkDeviceSize kBufferStagingBytes = VkDeviceSize{16} << 20;
    std::uint32_t findMemoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const;
    // All the flags of the type findMemoryType picks; 0 when none fits.
    VkMemoryPropertyFlags memoryTypeFlags(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const;
    // Memory of a type with `properties`; on a linked device group it covers
    // the group's device mask. Leaves `memory` null on failure.
    bool allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                        VkMemoryAllocateFlags allocateFlags, VkDeviceMemory& memory) const;
    bool createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                      VkDeviceMemory& memory, VkMemoryAllocateFlags allocateFlags = 0) const;
    void destroyBuffer(VkBuffer& buffer, VkDeviceMemory& memory) const;
    // A device-local buffer holding `data`: written in place when its memory
    // is host-visible, else through a staging buffer of at most
    // kBufferStagingBytes, freed before the call returns. Readable back with
    // readBuffer.
    bool uploadToBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                        VkDeviceMemory& memory) const;
    // Copies the first `size` bytes of a buffer made by uploadToBuffer to `out`.
    bool readBuffer(VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize size, void* out) const;
    bool copyBufferOnce(VkBuffer source, VkBuffer destination, VkDeviceSize size) const;
    bool copyBufferRangeOnce(VkBuffer source, VkDeviceSize sourceOffset, VkBuffer destination,
                             VkDeviceSize destinationOffset, VkDeviceSize size) const;
    // True when the device-local memory of the buffer can be mapped by the CPU.
    bool hostMappable(VkBuffer buffer) const;
    // Submits one command buffer to the graphics queue and waits for the queue.
    bool submitOnce(VkCommandBuffer commandBuffer) const;
    // Submits without waiting; `done` (may be null) is signalled once the GPU
    // has run the commands.
    bool submitUnwaited(VkCommandBuffer commandBuffer, VkFence done) const;
    bool growHostBuffer(HostBuffer& record, VkDeviceSize size, VkBufferUsageFlags usage) const;
    void destroyHostBuffer(HostBuffer& record) const;
    bool createImage2D(VkExtent2D extent, VkFormat format, VkImageUsageFlags usage, VkImage& image,
                       VkDeviceMemory& memory) const;
    VkImageView createView(VkImage image, VkFormat format, VkImageAspectFlags aspect, std::uint32_t levels) const;
    bool formatHasFeatures(VkFormat format, VkFormatFeatureFlags features) const;

private:
    // Moves `size` bytes between host memory and a device buffer through a
    // bounded staging buffer: from `source` into the buffer when `source` is
    // set, else from the buffer into `target`.
    bool copyThroughStaging(const void* source, void* target, VkDeviceSize size, VkBuffer deviceBuffer) const;
    SDL_Window* window_ = nullptr;
    bool startedVideo_ = false;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;

    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    std::string gpuName_;
    std::string groupStatus_ = "Single GPU";
    QueueFamilies families_;
    std::vector<VkPhysicalDevice> deviceGroup_;
    std::uint32_t deviceMask_ = 1;
    std::uint32_t groupPresentModes_ = 0;
    bool linkedSplitFrame_ = false;
    VkPhysicalDeviceProperties properties_{};
    VkPhysicalDeviceMemoryProperties memoryProperties_{};

    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue graphicsQueue_ = VK_NULL_HANDLE;
    VkQueue presentQueue_ = VK_NULL_HANDLE;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    bool multiDrawIndirect_ = false;
    bool drawIndirectFirstInstance_ = false;
    bool samplerAnisotropy_ = false;
    bool independentBlend_ = false;
    bool mutableSwapchainFormat_ = false;
};

} // namespace halvek
