// The swapchain and everything sized like the window: depth, motion-vector and
// off-screen targets, the scene and UI render passes, their framebuffers and
// the material pipeline.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "platform/window/PlatformWindow.h"
#include "render/swapchain/SwapchainChoice.h"
#include "render/vulkan/ImageCreation.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {

bool VulkanContext::createImage2D(VkExtent2D extent, VkFormat format, VkImageUsageFlags usage, VkImage& image,
                                  VkDeviceMemory& memory) {
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    const VkImageCreateInfo info = imageInfo2D(extent, format, 1, usage);
    if (vkCreateImage(device_, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, image, &requirements);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    try {
        alloc.memoryTypeIndex = findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        vkDestroyImage(device_, image, nullptr);
        image = VK_NULL_HANDLE;
        return false;
    }
    if (vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        vkDestroyImage(device_, image, nullptr);
        image = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(device_, image, memory, 0) != VK_SUCCESS) {
        vkDestroyImage(device_, image, nullptr);
        vkFreeMemory(device_, memory, nullptr);
        image = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

VkImageView VulkanContext::createView(VkImage image, VkFormat format, VkImageAspectFlags aspect, std::uint32_t levels) {
    return createImageView2D(device_, image, format, aspect, levels);
}

bool VulkanContext::createSwapchain() {
    const SwapchainSupport support = querySwapchainSupport(physicalDevice_);
    if (support.formats.empty() || support.presentModes.empty()) return false;

    const std::optional<VkSurfaceFormatKHR> chosenFormat = chooseSurfaceFormat(support.formats);
    if (!chosenFormat) return false;
    presentMode_ = choosePresentMode(vsync_, support.presentModes);
    const VkSurfaceCapabilitiesKHR& caps = support.capabilities;
    int windowWidth = 0;
    int windowHeight = 0;
    platform::windowSizeInPixels(window_, windowWidth, windowHeight);
    swapchainWindowSize_[0] = windowWidth;
    swapchainWindowSize_[1] = windowHeight;
    const VkExtent2D extent = chooseSwapchainExtent(caps, windowWidth, windowHeight);
    const std::uint32_t imageCount = chooseSwapchainImageCount(caps);

    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (isWorker_) {
        if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
            std::cerr << "[MultiGPU] Worker surface cannot expose TRANSFER_SRC swapchain images\n";
            return false;
        }
        usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }

    VkSwapchainCreateInfoKHR info{};

    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface_;
    info.minImageCount = imageCount;
    info.imageFormat = chosenFormat->format;
    info.imageColorSpace = chosenFormat->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    const std::uint32_t familyIndices[2] = {*families_.graphics, *families_.present};
    if (*families_.graphics != *families_.present) {
        info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = familyIndices;
    } else {
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = presentMode_;
    info.clipped = VK_TRUE;
    info.oldSwapchain = VK_NULL_HANDLE;
    VkDeviceGroupSwapchainCreateInfoKHR groupInfo{};
    groupInfo.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SWAPCHAIN_CREATE_INFO_KHR;
    if (linkedSplitFrame_) {
        groupInfo.modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        info.pNext = &groupInfo;
    }
    if (vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain_) != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        return false;
    }
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(device_, swapchain_, &count, nullptr);
    swapchainImages_.resize(count);
    if (count) vkGetSwapchainImagesKHR(device_, swapchain_, &count, swapchainImages_.data());
    swapchainImages_.resize(count);
    swapchainFormat_ = info.imageFormat;
    swapchainExtent_ = info.imageExtent;
    for (VkImage image : swapchainImages_) {
        const VkImageView view = createView(image, swapchainFormat_, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (!view) return false;
        swapchainViews_.push_back(view);
    }

    if (!createDepthTargets() || !createMotionVectorTargets()) return false;
    if (!createSceneRenderPass(false, directPass_)) return false;
    if (!createSceneFramebuffers(directPass_, swapchainViews_, directFramebuffers_)) return false;
    if (!createOffscreenTargets() || !createUiRenderPass()) return false;
    return createMaterialPipeline();
}

bool VulkanContext::createDepthTargets() {
    const std::optional<VkFormat> depth = chooseDepthFormat([this](VkFormat candidate) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice_, candidate, &props);
        return (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    });
    depthFormat_ = depth.value_or(VK_FORMAT_UNDEFINED);
    if (depthFormat_ == VK_FORMAT_UNDEFINED) return false;
    return createWindowTargets(depthFormat_, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_DEPTH_BIT, depthImages_, depthMemories_, depthViews_);
}

bool VulkanContext::createMotionVectorTargets() {
    return createWindowTargets(VK_FORMAT_R16G16_SFLOAT,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, motionImages_, motionMemories_, motionViews_);
}

bool VulkanContext::createWindowTargets(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                                        std::vector<VkImage>& images, std::vector<VkDeviceMemory>& memories,
                                        std::vector<VkImageView>& views) {
    for (std::size_t i = 0; i < swapchainImages_.size(); ++i) {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!createImage2D(swapchainExtent_, format, usage, image, memory)) return false;
        images.push_back(image);
        memories.push_back(memory);
        const VkImageView view = createView(image, format, aspect, 1);
        if (!view) return false;
        views.push_back(view);
    }
    return true;
}

bool VulkanContext::createSceneRenderPass(bool offscreen, VkRenderPass& pass) {
    VkAttachmentDescription attachments[3]{};
    attachments[0].format = swapchainFormat_;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[0].finalLayout =
        offscreen ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[1] = attachments[0];
    attachments[1].format = VK_FORMAT_R16G16_SFLOAT;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    attachments[2] = attachments[0];
    attachments[2].format = depthFormat_;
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
    if (vkCreateRenderPass(device_, &info, nullptr, &pass) != VK_SUCCESS) {
        pass = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanContext::createOffscreenTargets() {
    if (!createWindowTargets(swapchainFormat_,
                             VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                             VK_IMAGE_ASPECT_COLOR_BIT, offscreenImages_, offscreenMemories_, offscreenViews_)) {
        return false;
    }
    if (!createSceneRenderPass(true, offscreenPass_)) return false;
    return createSceneFramebuffers(offscreenPass_, offscreenViews_, offscreenFramebuffers_);
}

bool VulkanContext::createSceneFramebuffers(VkRenderPass pass, const std::vector<VkImageView>& colourViews,
                                            std::vector<VkFramebuffer>& framebuffers) {
    for (std::size_t i = 0; i < swapchainImages_.size(); ++i) {
        const VkImageView attachments[3] = {colourViews[i], motionViews_[i], depthViews_[i]};
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = pass;
        fb.attachmentCount = 3;
        fb.pAttachments = attachments;
        fb.width = swapchainExtent_.width;
        fb.height = swapchainExtent_.height;
        fb.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device_, &fb, nullptr, &framebuffer) != VK_SUCCESS) return false;
        framebuffers.push_back(framebuffer);
    }
    return true;
}

bool VulkanContext::createUiRenderPass() {
    VkAttachmentDescription attachment{};
    attachment.format = swapchainFormat_;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    if (vkCreateRenderPass(device_, &info, nullptr, &uiPass_) != VK_SUCCESS) {
        uiPass_ = VK_NULL_HANDLE;
        return false;
    }
    for (std::size_t i = 0; i < swapchainImages_.size(); ++i) {
        VkFramebufferCreateInfo fb{};
        fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fb.renderPass = uiPass_;
        fb.attachmentCount = 1;
        fb.pAttachments = &swapchainViews_[i];
        fb.width = swapchainExtent_.width;
        fb.height = swapchainExtent_.height;
        fb.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(device_, &fb, nullptr, &framebuffer) != VK_SUCCESS) return false;
        uiFramebuffers_.push_back(framebuffer);
    }
    return true;
}

void VulkanContext::destroySwapchainResources() {
    if (device_ == VK_NULL_HANDLE) return;
    const auto destroyFramebuffers = [this](std::vector<VkFramebuffer>& list) {
        for (VkFramebuffer fb : list) {
            if (fb) vkDestroyFramebuffer(device_, fb, nullptr);
        }
        list.clear();
    };
    const auto destroyViews = [this](std::vector<VkImageView>& list) {
        for (VkImageView v : list) {
            if (v) vkDestroyImageView(device_, v, nullptr);
        }
        list.clear();
    };
    const auto destroyImages = [this](std::vector<VkImage>& images, std::vector<VkDeviceMemory>& memories) {
        for (VkImage image : images) {
            if (image) vkDestroyImage(device_, image, nullptr);
        }
        for (VkDeviceMemory memory : memories) {
            if (memory) vkFreeMemory(device_, memory, nullptr);
        }
        images.clear();
        memories.clear();
    };
    destroyFramebuffers(uiFramebuffers_);
    if (uiPass_) vkDestroyRenderPass(device_, uiPass_, nullptr);
    uiPass_ = VK_NULL_HANDLE;
    destroyFramebuffers(offscreenFramebuffers_);
    if (offscreenPass_) vkDestroyRenderPass(device_, offscreenPass_, nullptr);
    offscreenPass_ = VK_NULL_HANDLE;
    destroyViews(offscreenViews_);
    destroyImages(offscreenImages_, offscreenMemories_);
    destroyFramebuffers(directFramebuffers_);
    if (materialPipeline_) vkDestroyPipeline(device_, materialPipeline_, nullptr);
    materialPipeline_ = VK_NULL_HANDLE;
    if (pipelineLayout_) vkDestroyPipelineLayout(device_, pipelineLayout_, nullptr);
    pipelineLayout_ = VK_NULL_HANDLE;
    if (directPass_) vkDestroyRenderPass(device_, directPass_, nullptr);
    directPass_ = VK_NULL_HANDLE;
    destroyViews(depthViews_);
    destroyImages(depthImages_, depthMemories_);
    destroyViews(motionViews_);
    destroyImages(motionImages_, motionMemories_);
    destroyViews(swapchainViews_);
    swapchainImages_.clear();
    if (swapchain_) vkDestroySwapchainKHR(device_, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
}

void VulkanContext::resetTemporalHistory() {
    for (auto& slot : slots_) slot.queriesWritten = false;
    previousValid_ = false;
    jitterIndex_ = 0;
}

bool VulkanContext::recreateSwapchain() {
    int width = 0;
    int height = 0;
    platform::windowSizeInPixels(window_, width, height);
    if (width < 1 || height < 1) return true;
    vkDeviceWaitIdle(device_);
    // The UI library's context stays alive (a frame callback may be inside a
    // UI frame right now); only its pipeline, built for the old UI pass, goes.
    const bool uiWasStarted = uiStarted_;
    if (uiStarted_) suspendUiRenderer();
    destroyUpscaler();
    destroySwapchainResources();
    if (!createSwapchain()) {
        destroySwapchainResources();
        return false;
    }
    if (!createUpscaler()) {
        destroyUpscaler();
        destroySwapchainResources();
        return false;
    }
    resetTemporalHistory();
    if (uiWasStarted) return resumeUiRenderer();
    return true;
}

} // namespace halvek
