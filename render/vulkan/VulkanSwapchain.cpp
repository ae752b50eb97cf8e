// The swapchain and its window-sized targets, scene render passes and framebuffers.
#include "render/vulkan/VulkanSwapchain.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "engine/core/GpuWaitWatch.h"
#include "platform/window/PlatformWindow.h"
#include "render/swapchain/SwapchainChoice.h"
#include "render/vulkan/GpuWaits.h"
#include "render/vulkan/VulkanDevice.h"

namespace halvek {

namespace {
// The UNORM format of an sRGB swapchain format's size class; UNDEFINED for
// any other format.
VkFormat unormTwin(VkFormat format) {
    switch (format) {
    case VK_FORMAT_B8G8R8A8_SRGB:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case VK_FORMAT_R8G8B8A8_SRGB:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        return VK_FORMAT_A8B8G8R8_UNORM_PACK32;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}
} // namespace

// Only stores the two flags; they take effect on the next create(), so a change after a build
// needs a destroy and create to reach the swapchain.
void VulkanSwapchain::configure(bool vsync, bool worker) {
    vsync_ = vsync;
    worker_ = worker;
}

bool VulkanSwapchain::create(const VulkanDevice& device) {
    const VkDevice vk = device.device();
    const VulkanDevice::SwapchainSupport support = device.querySwapchainSupport(device.physical());
    // A surface that reports no formats or no present modes cannot get a swapchain, so creation
    // stops before anything is made.
    if (support.formats.empty() || support.presentModes.empty()) return false;

    // An empty result means none of the surface's formats was acceptable to chooseSurfaceFormat,
    // which also fails the build.
    const std::optional<VkSurfaceFormatKHR> chosenFormat = chooseSurfaceFormat(support.formats);
    if (!chosenFormat) return false;
    // Picked from the VSync flag and the modes the surface lists; setVSync alone does not change
    // the mode of an existing swapchain.
    presentMode_ = choosePresentMode(vsync_, support.presentModes);
    const VkSurfaceCapabilitiesKHR& caps = support.capabilities;
    int windowWidth = 0;
    int windowHeight = 0;
    // The raw window pixels are kept in windowSize_, apart from extent_, so that windowSizeChanged
    // compares against the size seen at build time rather than against the extent chosen from the
    // surface capabilities.
    platform::windowSizeInPixels(device.window(), windowWidth, windowHeight);
    windowSize_[0] = windowWidth;
    windowSize_[1] = windowHeight;
    const VkExtent2D extent = chooseSwapchainExtent(caps, windowWidth, windowHeight);
    const std::uint32_t imageCount = chooseSwapchainImageCount(caps);

    // Every swapchain image is a colour attachment and a transfer destination, so transfer
    // commands can write into it as well as render passes.
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // A worker's images must also be transfer sources. If the surface cannot offer that usage, the
    // build fails instead of making images that cannot be read back.
    if (worker_) {
        if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
            std::cerr << "[MultiGPU] Worker surface cannot expose TRANSFER_SRC swapchain images\n";
            return false;
        }
        usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }

    VkSwapchainCreateInfoKHR info{};

    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = device.surface();
    info.minImageCount = imageCount;
    info.imageFormat = chosenFormat->format;
    info.imageColorSpace = chosenFormat->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    // With two different families the images are shared concurrently, so no ownership transfer is
    // needed between graphics and present. familyIndices is on the stack and must outlive the
    // vkCreateSwapchainKHR call below.
    const std::uint32_t familyIndices[2] = {*device.families().graphics, *device.families().present};
    if (*device.families().graphics != *device.families().present) {
        info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = familyIndices;
    } else {
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    // Uses the surface's current transform, so the swapchain asks for no rotation or mirror beyond
    // what the surface already applies.
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = presentMode_;
    info.clipped = VK_TRUE;
    info.oldSwapchain = VK_NULL_HANDLE;
    // Declared outside the if so the pointer stored in pNext stays valid until the create call.
    VkDeviceGroupSwapchainCreateInfoKHR groupInfo{};
    groupInfo.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SWAPCHAIN_CREATE_INFO_KHR;
    if (device.linkedSplitFrame()) {
        groupInfo.modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        info.pNext = &groupInfo;
    }
    // A second, UNORM view format is used only when the device allows mutable swapchain formats
    // and the chosen format has a twin. For example, R8G8B8A8_SRGB gives R8G8B8A8_UNORM, while a
    // format that is already UNORM gives UNDEFINED and no second view.
    const VkFormat uiFormat = device.mutableSwapchainFormat() ? unormTwin(chosenFormat->format) : VK_FORMAT_UNDEFINED;
    const VkFormat viewFormats[2] = {chosenFormat->format, uiFormat};
    VkImageFormatListCreateInfo formatList{};
    formatList.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
    // The format list is put at the head of the pNext chain and keeps any group info behind it, so
    // both extensions reach the driver together.
    if (uiFormat != VK_FORMAT_UNDEFINED) {
        info.flags |= VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
        formatList.viewFormatCount = 2;
        formatList.pViewFormats = viewFormats;
        formatList.pNext = info.pNext;
        info.pNext = &formatList;
    }
    // On failure the handle is reset, so exists() reports false and destroy() skips it.
    if (vkCreateSwapchainKHR(vk, &info, nullptr, &swapchain_) != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        return false;
    }
    // Standard two-call enumeration: first the count, then the handles. The resize after the
    // second call keeps only the entries the driver actually filled.
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(vk, swapchain_, &count, nullptr);
    images_.resize(count);
    if (count) vkGetSwapchainImagesKHR(vk, swapchain_, &count, images_.data());
    images_.resize(count);
    format_ = info.imageFormat;
    extent_ = info.imageExtent;
    uiFormat_ = uiFormat;
    // Each swapchain image gets a view in format_ and, when a UNORM twin is in use, a second view
    // for the UI. When no twin is used, uiViews_ stays empty and the uiViews() accessor falls back
    // to views_.
    for (VkImage image : images_) {
        const VkImageView view = device.createView(image, format_, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (!view) return false;
        views_.push_back(view);
        if (uiFormat != VK_FORMAT_UNDEFINED) {
            const VkImageView uiView = device.createView(image, uiFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1);
            if (!uiView) return false;
            uiViews_.push_back(uiView);
        }
    }

    // Order matters. Depth and motion targets must exist before the render pass, which needs
    // depthFormat_, and before the framebuffers, which index motionViews_ and depthViews_ per
    // image. The off-screen targets come last because they reuse the same depth and motion views.
    if (!createDepthTargets(device) || !createMotionVectorTargets(device)) return false;
    if (!createSceneRenderPass(vk, false, directPass_)) return false;
    if (!createSceneFramebuffers(vk, directPass_, views_, directFramebuffers_)) return false;
    return createOffscreenTargets(device);
}

bool VulkanSwapchain::createDepthTargets(const VulkanDevice& device) {
    // chooseDepthFormat is handed a probe that accepts a candidate only if the device can use it
    // as a depth/stencil attachment.
    const std::optional<VkFormat> depth = chooseDepthFormat([&device](VkFormat candidate) {
        return device.formatHasFeatures(candidate, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
    });
    depthFormat_ = depth.value_or(VK_FORMAT_UNDEFINED);
    // No usable depth format fails the whole build; depthFormat_ is left UNDEFINED.
    if (depthFormat_ == VK_FORMAT_UNDEFINED) return false;
    return createWindowTargets(device, depthFormat_,
                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_DEPTH_BIT, depthImages_, depthMemories_, depthViews_);
}

bool VulkanSwapchain::createMotionVectorTargets(const VulkanDevice& device) {
    return createWindowTargets(device, VK_FORMAT_R16G16_SFLOAT,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, motionImages_, motionMemories_, motionViews_);
}

bool VulkanSwapchain::createWindowTargets(const VulkanDevice& device, VkFormat format, VkImageUsageFlags usage,
                                          VkImageAspectFlags aspect,
                                          std::vector<VkImage>& images, std::vector<VkDeviceMemory>& memories,
                                          std::vector<VkImageView>& views) {
    // Makes one target per swapchain image, so it must run after images_ is filled and extent_ is
    // set. A failure partway leaves the earlier targets in the vectors, where destroy() releases
    // them.
    for (std::size_t i = 0; i < images_.size(); ++i) {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!device.createImage2D(extent_, format, usage, image, memory)) return false;
        images.push_back(image);
        memories.push_back(memory);
        const VkImageView view = device.createView(image, format, aspect, 1);
        if (!view) return false;
        views.push_back(view);
    }
    return true;
}

bool VulkanSwapchain::createSceneRenderPass(VkDevice device, bool offscreen, VkRenderPass& pass) {
    // Attachment order is colour (0), motion vectors (1), depth (2). It must match the view order
    // in createSceneFramebuffers.
    VkAttachmentDescription attachments[3]{};
    attachments[0].format = format_;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Cleared on load from an UNDEFINED layout, so nothing from an earlier frame survives into the
    // pass.
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The off-screen colour ends ready for sampling. The direct colour ends as a colour
    // attachment, which is the initial layout the UI pass expects before it turns the image into
    // PRESENT_SRC.
    attachments[0].finalLayout =
        offscreen ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Copied from the colour attachment, so motion vectors are also cleared and stored. They
    // always end shader-readable, whichever pass this is.
    attachments[1] = attachments[0];
    attachments[1].format = VK_FORMAT_R16G16_SFLOAT;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    attachments[2] = attachments[0];
    attachments[2].format = depthFormat_;
    // Depth is stored only in the off-screen pass. Both passes leave it in a read-only depth
    // layout.
    attachments[2].storeOp = offscreen ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[2].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;

    const VkAttachmentReference colorRefs[2] = {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                                                {1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    const VkAttachmentReference depthRef{2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 2;
    subpass.pColorAttachments = colorRefs;
    subpass.pDepthStencilAttachment = &depthRef;

    // Orders this pass's colour and depth writes after earlier colour-output and
    // early-fragment-test work from outside the pass.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.srcAccessMask = 0;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

    VkRenderPassCreateInfo info{};

    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 3;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) {
        pass = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The off-screen colour target has the swapchain format and extent. It is a transfer source so it
// can be copied out, and sampled so it can be read by shaders.
bool VulkanSwapchain::createOffscreenTargets(const VulkanDevice& device) {
    if (!createWindowTargets(device, format_,
                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                             VK_IMAGE_ASPECT_COLOR_BIT, offscreenImages_, offscreenMemories_, offscreenViews_)) {
        return false;
    }
    // Same attachment set as the direct pass, but with the off-screen final layouts and a stored
    // depth.
    if (!createSceneRenderPass(device.device(), true, offscreenPass_)) return false;
    return createSceneFramebuffers(device.device(), offscreenPass_, offscreenViews_, offscreenFramebuffers_);
}

bool VulkanSwapchain::createSceneFramebuffers(VkDevice device, VkRenderPass pass,
                                              const std::vector<VkImageView>& colourViews,
                                              std::vector<VkFramebuffer>& framebuffers) {
    // Runs once per swapchain image, so colourViews must hold at least images_.size() views.
    // views_ and offscreenViews_ are both built per image.
    for (std::size_t i = 0; i < images_.size(); ++i) {
        // Each framebuffer pairs image i's colour with the motion and depth targets of the same
        // index. These cannot be shared across images because every index owns its own copies.
        const VkImageView attachments[3] = {colourViews[i], motionViews_[i], depthViews_[i]};
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = pass;
        fb.attachmentCount = 3;
        fb.pAttachments = attachments;
        fb.width = extent_.width;
        fb.height = extent_.height;
        fb.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device, &fb, nullptr, &framebuffer) != VK_SUCCESS) return false;
        framebuffers.push_back(framebuffer);
    }
    return true;
}

void VulkanSwapchain::destroy(VkDevice device) {
    // With a null device nothing is released and the handles are kept as they are.
    if (device == VK_NULL_HANDLE) return;
    const auto destroyFramebuffers = [device](std::vector<VkFramebuffer>& list) {
        for (VkFramebuffer fb : list) {
            if (fb) vkDestroyFramebuffer(device, fb, nullptr);
        }
        list.clear();
    };
    const auto destroyViews = [device](std::vector<VkImageView>& list) {
        for (VkImageView v : list) {
            if (v) vkDestroyImageView(device, v, nullptr);
        }
        list.clear();
    };
    const auto destroyImages = [device](std::vector<VkImage>& images, std::vector<VkDeviceMemory>& memories) {
        for (VkImage image : images) {
            if (image) vkDestroyImage(device, image, nullptr);
        }
        for (VkDeviceMemory memory : memories) {
            if (memory) vkFreeMemory(device, memory, nullptr);
        }
        images.clear();
        memories.clear();
    };
    // Framebuffers go before the passes and views they reference. The swapchain goes last because
    // views_ and uiViews_ are views of its images.
    destroyFramebuffers(offscreenFramebuffers_);
    if (offscreenPass_) vkDestroyRenderPass(device, offscreenPass_, nullptr);
    offscreenPass_ = VK_NULL_HANDLE;
    destroyViews(offscreenViews_);
    destroyImages(offscreenImages_, offscreenMemories_);
    destroyFramebuffers(directFramebuffers_);
    if (directPass_) vkDestroyRenderPass(device, directPass_, nullptr);
    directPass_ = VK_NULL_HANDLE;
    destroyViews(depthViews_);
    destroyImages(depthImages_, depthMemories_);
    destroyViews(motionViews_);
    destroyImages(motionImages_, motionMemories_);
    destroyViews(uiViews_);
    destroyViews(views_);
    // Swapchain images are only forgotten, not destroyed, because they belong to the swapchain.
    images_.clear();
    if (swapchain_) vkDestroySwapchainKHR(device, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
}

bool VulkanSwapchain::windowSizeChanged(int width, int height) const {
    // True when either dimension differs from the size recorded at the last create().
    return width != windowSize_[0] || height != windowSize_[1];
}

VkResult VulkanSwapchain::acquire(VkDevice device, VkSemaphore signal, std::uint32_t& imageIndex) const {
    const GpuWaitMark mark("acquire");
    // The acquire runs through waitInSlices, which supplies the timeout for each call. No fence is
    // passed, so only `signal` reports when the image is ready.
    const VkResult result = waitInSlices([&](std::uint64_t timeoutNs) {
        return vkAcquireNextImageKHR(device, swapchain_, timeoutNs, signal, VK_NULL_HANDLE, &imageIndex);
    });
    noteGpuResult(result, "acquire");
    return result;
}

VkResult VulkanSwapchain::present(VkQueue queue, VkSemaphore wait, std::uint32_t imageIndex,
                                  const std::uint32_t* deviceMask) const {
    VkPresentInfoKHR present{};

    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &wait;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &imageIndex;
    VkDeviceGroupPresentInfoKHR groupPresent{};
    groupPresent.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_INFO_KHR;
    // Device-group present info is attached only for a mask. It lives on the stack until
    // vkQueuePresentKHR returns.
    if (deviceMask) {
        groupPresent.swapchainCount = 1;
        groupPresent.pDeviceMasks = deviceMask;
        groupPresent.mode = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        present.pNext = &groupPresent;
    }
    // The present cannot time out (a software GPU hands the picture to the
    // X server in it): the mark lets the editor's watchdog see it stuck.
    const GpuWaitMark mark("present");
    const VkResult result = vkQueuePresentKHR(queue, &present);
    noteGpuResult(result, "present");
    return result;
}

} // namespace halvek
