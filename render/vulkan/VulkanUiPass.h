// The UI library (Dear ImGui) on the backend and the UI pass: the library's
// context and SDL side, our renderer of its draw data, and the render pass and
// framebuffers that draw it over each swapchain image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

struct ImGuiContext;

namespace halvek {

class ImGuiRenderer;
class VulkanDevice;
class VulkanSwapchain;

class VulkanUiPass {
public:
    // The UI render pass and one framebuffer per swapchain image (built with
    // the swapchain), on the swapchain's UI views.
    bool createPass(VkDevice device, const VulkanSwapchain& swapchain);
    void destroyPass(VkDevice device);

    // Starts the library once (context, fonts, SDL and Vulkan sides);
    // shutdown saves the layout file and stops it.
    bool start(const VulkanDevice& device, VkDescriptorSetLayout textureLayout, std::uint32_t frameSlots);
    void shutdown(VkDevice device);
    bool started() const { return started_; }
    // Around a swapchain rebuild the library's context stays alive; only the
    // renderer's pipeline, made for the old pass, goes and comes back.
    void suspendRenderer();
    bool resumeRenderer();

    bool processEvent(const SDL_Event& event);
    void beginFrame(VkDevice device);
    void syncTextInput();
    std::uint32_t lastDrawCalls() const;

    // The UI pass over a swapchain image: the last finished UI frame's draw
    // data, drawn once (on every GPU of a linked group when `deviceMask` is given).
    void record(VkCommandBuffer commandBuffer, std::uint32_t imageIndex, VkExtent2D extent, std::uint32_t frameSlot,
                const std::uint32_t* deviceMask);

private:
    VkRenderPass pass_ = VK_NULL_HANDLE;
    // The format the pass draws in, and the format the swapchain images hold.
    VkFormat viewFormat_ = VK_FORMAT_UNDEFINED;
    VkFormat imageFormat_ = VK_FORMAT_UNDEFINED;
    std::vector<VkFramebuffer> framebuffers_;
    std::shared_ptr<ImGuiRenderer> renderer_;
    ImGuiContext* context_ = nullptr;
    int drawnFrame_ = -1;  // the UI frame whose draw data was drawn last
    bool started_ = false;
};

} // namespace halvek
