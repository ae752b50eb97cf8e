// The swapchain and everything sized like the window: per swapchain image the
// depth, motion-vector and off-screen colour targets, the direct and
// off-screen scene passes with their framebuffers; the present mode follows
// the VSync setting.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace halvek {

class VulkanDevice;

class VulkanSwapchain {
public:
    // VSync picks the present mode of the next build; a worker's images are
    // also copy sources (its half is read back from them).
    void configure(bool vsync, bool worker);
    void setVSync(bool vsync) { vsync_ = vsync; }
    bool vsync() const { return vsync_; }

    bool create(const VulkanDevice& device);
    void destroy(VkDevice device);

    // True when the window's drawable size differs from the one the swapchain was made for.
    bool windowSizeChanged(int width, int height) const;
    // The next image to draw into; VK_ERROR_OUT_OF_DATE_KHR asks for a rebuild.
    VkResult acquire(VkDevice device, VkSemaphore signal, std::uint32_t& imageIndex) const;
    // Presents an image (on every GPU of a linked split frame when `deviceMask` is given).
    VkResult present(VkQueue queue, VkSemaphore wait, std::uint32_t imageIndex, const std::uint32_t* deviceMask) const;

    bool exists() const { return swapchain_ != VK_NULL_HANDLE; }
    VkExtent2D extent() const { return extent_; }
    VkFormat format() const { return format_; }
    VkFormat depthFormat() const { return depthFormat_; }
    VkPresentModeKHR presentMode() const { return presentMode_; }
    std::size_t imageCount() const { return images_.size(); }
    VkImage image(std::uint32_t index) const { return images_[index]; }
    const std::vector<VkImageView>& views() const { return views_; }
    // What the UI pass draws through: a UNORM view of an sRGB swapchain image
    // when the device lets the image take both formats, so the UI's colours,
    // which are sRGB values, blend as they are; otherwise the plain views.
    VkFormat uiFormat() const { return uiViews_.empty() ? format_ : uiFormat_; }
    const std::vector<VkImageView>& uiViews() const { return uiViews_.empty() ? views_ : uiViews_; }
    VkImage offscreenImage(std::uint32_t index) const { return offscreenImages_[index]; }
    std::size_t offscreenCount() const { return offscreenImages_.size(); }
    VkImage depthImage(std::uint32_t index) const { return depthImages_[index]; }
    VkImage motionImage(std::uint32_t index) const { return motionImages_[index]; }
    // The scene pass into the swapchain image (direct) or into the off-screen target (scaled).
    VkRenderPass scenePass(bool scaled) const { return scaled ? offscreenPass_ : directPass_; }
    VkFramebuffer sceneFramebuffer(bool scaled, std::uint32_t index) const {
        return scaled ? offscreenFramebuffers_[index] : directFramebuffers_[index];
    }

private:
    bool createDepthTargets(const VulkanDevice& device);
    bool createMotionVectorTargets(const VulkanDevice& device);
    bool createOffscreenTargets(const VulkanDevice& device);
    // One image, its memory and its view per swapchain image, sized like the window.
    bool createWindowTargets(const VulkanDevice& device, VkFormat format, VkImageUsageFlags usage,
                             VkImageAspectFlags aspect, std::vector<VkImage>& images,
                             std::vector<VkDeviceMemory>& memories, std::vector<VkImageView>& views);
    // One scene framebuffer per swapchain image: the colour view, motion vectors and depth.
    bool createSceneFramebuffers(VkDevice device, VkRenderPass pass, const std::vector<VkImageView>& colourViews,
                                 std::vector<VkFramebuffer>& framebuffers);
    bool createSceneRenderPass(VkDevice device, bool offscreen, VkRenderPass& pass);

    bool vsync_ = false;
    bool worker_ = false;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    std::vector<VkImage> images_;
    std::vector<VkImageView> views_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    std::vector<VkImageView> uiViews_;
    VkFormat uiFormat_ = VK_FORMAT_UNDEFINED;
    VkExtent2D extent_{0, 0};
    int windowSize_[2] = {0, 0};  // window pixels when the swapchain was made
    VkPresentModeKHR presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
    VkFormat depthFormat_ = VK_FORMAT_UNDEFINED;
    std::vector<VkImage> depthImages_;
    std::vector<VkDeviceMemory> depthMemories_;
    std::vector<VkImageView> depthViews_;
    std::vector<VkImage> motionImages_;
    std::vector<VkDeviceMemory> motionMemories_;
    std::vector<VkImageView> motionViews_;
    std::vector<VkImage> offscreenImages_;
    std::vector<VkDeviceMemory> offscreenMemories_;
    std::vector<VkImageView> offscreenViews_;
    VkRenderPass directPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> directFramebuffers_;
    VkRenderPass offscreenPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> offscreenFramebuffers_;
};

} // namespace halvek
