// Our own Vulkan renderer for Dear ImGui draw data, drawn inside the backend's
// UI render pass. Every draw command binds its own texture: an ImTextureID is
// a VkDescriptorSet of the backend's texture layout (one combined image
// sampler at binding 0), so thumbnails and previews show beside the font.
// Indices are 16-bit; vertex and index data live in per-frame-slot
// host-visible buffers that only grow.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

struct ImDrawData;

namespace halvek {

class ImGuiRenderer {
public:
    static constexpr std::uint32_t kMaxFrameSlots = 2;

    struct Device {
        VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        VkQueue queue = VK_NULL_HANDLE;
        std::uint32_t queueFamily = 0;
        // Layout of every texture set the UI draws (user textures and the font).
        VkDescriptorSetLayout textureLayout = VK_NULL_HANDLE;
        std::uint32_t frameSlots = kMaxFrameSlots;
    };

    ImGuiRenderer() = default;
    ~ImGuiRenderer() { destroy(); }
    ImGuiRenderer(const ImGuiRenderer&) = delete;
    ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

    // Device objects that outlive swapchain rebuilds: sampler, pipeline layout,
    // font set and command pool. False with a reason on failure.
    bool create(const Device& device, std::string& error);
    // The pipeline for the UI pass of the current swapchain. The UI's colours
    // are sRGB values: drawn through a UNORM view they blend as they are, and
    // textures (sampled as linear values) are encoded back to sRGB when the
    // image itself holds sRGB. Only a target viewed as sRGB gets its vertex
    // colours linearised, and then blends in linear space. Replaces an
    // existing pipeline.
    bool createPipeline(VkRenderPass uiPass, VkFormat viewFormat, VkFormat imageFormat, std::string& error);
    // Drops the pipeline (the UI pass it was built for is going away).
    void destroyPipeline();
    // Builds the current ImGui context's font atlas, uploads it and sets its
    // texture id to the font's descriptor set.
    bool uploadFonts(std::string& error);
    // Records the draw data into a command buffer inside the UI pass.
    // `frameSlot` picks the vertex and index buffers (the caller waited for
    // that slot's previous use); `target` is the framebuffer extent.
    void record(VkCommandBuffer commandBuffer, const ImDrawData* drawData, std::uint32_t frameSlot,
                VkExtent2D target);
    // Releases everything; safe to call more than once.
    void destroy();

    bool ready() const { return pipeline_ != VK_NULL_HANDLE && fontSet_ != VK_NULL_HANDLE; }
    VkDescriptorSet fontSet() const { return fontSet_; }
    // Draw calls and texture binds of the last recorded frame.
    std::uint32_t lastDrawCalls() const { return lastDrawCalls_; }
    std::uint32_t lastTextureBinds() const { return lastTextureBinds_; }

private:
    struct HostBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize capacity = 0;
    };
    struct Slot {
        HostBuffer vertices;
        HostBuffer indices;
    };

    // Leaves `memory` null on failure.
    bool allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                        VkDeviceMemory& memory);
    bool createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                      VkDeviceMemory& memory);
    bool growBuffer(HostBuffer& buffer, VkDeviceSize size, VkBufferUsageFlags usage);
    void destroyBuffer(HostBuffer& buffer);
    void destroyFont();
    void setRenderState(VkCommandBuffer commandBuffer, const ImDrawData* drawData, const Slot& slot,
                        VkExtent2D target);

    Device dev_{};
    VkPhysicalDeviceMemoryProperties memory_{};
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    bool linearColors_ = false;
    bool encodeTexels_ = false;
    VkDescriptorPool fontPool_ = VK_NULL_HANDLE;
    VkDescriptorSet fontSet_ = VK_NULL_HANDLE;
    VkImage fontImage_ = VK_NULL_HANDLE;
    VkDeviceMemory fontMemory_ = VK_NULL_HANDLE;
    VkImageView fontView_ = VK_NULL_HANDLE;
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    std::array<Slot, kMaxFrameSlots> slots_{};
    std::uint32_t lastDrawCalls_ = 0;
    std::uint32_t lastTextureBinds_ = 0;
};

} // namespace halvek
