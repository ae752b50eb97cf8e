// The upscaler plugin host on a render context: output images, loading and
// creating the plugin, the per-frame dispatch with its image barriers, and the
// live settings change.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "render/upscale/UpscalerChoice.h"
#include "render/upscale/UpscalerHost.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {

namespace {
// Null plugin strings are printed as empty text, since a null const char* must not be streamed
// into std::ostream.
const char* orEmpty(const char* text) { return text ? text : ""; }

// Wraps an image for the plugin as plain integers: handle, format enum value, extent and the given
// usage value.
UpscalerImage describeImage(VkImage image, VkFormat format, VkExtent2D extent, std::uint32_t usage) {
    UpscalerImage out{};
    out.image = reinterpret_cast<std::uint64_t>(image);
    out.format = static_cast<std::uint32_t>(format);
    out.width = extent.width;
    out.height = extent.height;
    out.usage = usage;
    return out;
}
} // namespace

bool VulkanContext::applyUpscalingSettings(const UpscalingSettings& settings, std::string& message) {
    // Without a logical device nothing can be waited on or rebuilt, so the request is refused with
    // a message.
    if (device_ == VK_NULL_HANDLE) {
        message = "Renderer device not ready";
        return false;
    }
    // Resolution happens before the device wait; the wait keeps destroyUpscaler from freeing
    // images or a plugin instance still used by submitted work.
    const UpscalingSettings previous = upSettings_;
    const UpscalingStatus resolved = renderhooks::resolveUpscaling(settings, upCapabilities_);
    vkDeviceWaitIdle(device_);
    destroyUpscaler();
    upSettings_ = settings;
    upStatus_ = resolved;
    previousValid_ = false;
    // Any settings change, kept or rolled back, clears previousValid_ and restarts jitterIndex_ at
    // 0, so the next dispatchUpscaler sets resetHistory to 1.
    jitterIndex_ = 0;

    // A change that cannot be served leaves the previous settings in force.
    const auto restorePrevious = [&] {
        // Falls back to the previous settings; should that rebuild fail as well, upStatus_ is left
        // inactive with a reason and dispatchUpscaler returns false.
        destroyUpscaler();
        upSettings_ = previous;
        upStatus_ = renderhooks::resolveUpscaling(previous, upCapabilities_);
        if (!createUpscaler()) {
            destroyUpscaler();
            upStatus_.active = false;
            upStatus_.resolvedBackend = 0;
            upStatus_.reason = "runtime upscaler resource creation failed";
        }
    };
    // createUpscaler fails only on image or view creation; a missing format, adapter or plugin
    // returns true with upStatus_.active cleared.
    if (!createUpscaler()) {
        message = "runtime upscaler resource creation failed";
        restorePrevious();
        return false;
    }
    // That cleared flag is caught here: enabled settings whose plugin create failed give "Upscaler
    // unavailable: " plus the plugin's message, then a rollback. Disabled settings succeed.
    if (settings.enabled && !upStatus_.active) {
        message = "Upscaler unavailable: " + upStatus_.reason;
        restorePrevious();
        return false;
    }
    // Example with backend 3 resolved: "Upscaling live: ", then upscalerName(3), " / " and the
    // quality name.
    message = "Upscaling live: " +
              std::string(settings.enabled ? upscalerName(upStatus_.resolvedBackend) : "OFF") + " / " +
              upscalerQualityName(settings.quality);
    return true;
}

VkFormat VulkanContext::chooseUpscalerOutputFormat() const {
    // Example: R8G8B8A8_SRGB checks R8G8B8A8_UNORM, then R16G16B16A16_SFLOAT, each by its
    // optimalTilingFeatures, else VK_FORMAT_UNDEFINED.
    VkFormat format = swapchainFormat_;
    if (format == VK_FORMAT_B8G8R8A8_SRGB) format = VK_FORMAT_B8G8R8A8_UNORM;
    if (format == VK_FORMAT_R8G8B8A8_SRGB) format = VK_FORMAT_R8G8B8A8_UNORM;
    for (VkFormat candidate : {format, VK_FORMAT_R16G16B16A16_SFLOAT}) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice_, candidate, &props);
        if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) return candidate;
    }
    return VK_FORMAT_UNDEFINED;
}

bool VulkanContext::createUpscaler() {
    // Every call begins by freeing what an earlier call built.
    destroyUpscaler();
    // Inactive status is a valid result: true with no images, logged with its reason.
    if (!upStatus_.active) {
        std::cout << "[Upscaling] OFF reason=" << upStatus_.reason << '\n';
        return true;
    }
    const VkFormat format = chooseUpscalerOutputFormat();
    // No storage-capable format turns upscaling off with a reason rather than failing the call.
    if (format == VK_FORMAT_UNDEFINED) {
        std::cerr << "[Upscaling] No UAV-compatible output format\n";
        upStatus_.active = false;
        upStatus_.resolvedBackend = 0;
        upStatus_.reason = "no storage-image output format";
        return true;
    }
    upscaleFormat_ = format;
    // Output images follow swapchainImages_.size() and swapchainExtent_; after a failure here,
    // those already made are freed only at the next destroyUpscaler.
    for (std::size_t i = 0; i < swapchainImages_.size(); ++i) {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!createImage2D(swapchainExtent_, format,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                           image, memory)) {
            return false;
        }
        upscaleImages_.push_back(image);
        upscaleMemories_.push_back(memory);
        const VkImageView view = createView(image, format, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (view == VK_NULL_HANDLE) return false;
        upscaleViews_.push_back(view);
    }

    UpscalerPluginFiles files{};
    // Backend 2 loads the kFsrPlugin files and 3 the kDlssPlugin files; for anything else the
    // fresh images are freed and upscaling stays off.
    if (upStatus_.resolvedBackend == 2) {
        files = kFsrPlugin;
    } else if (upStatus_.resolvedBackend == 3) {
        files = kDlssPlugin;
    } else {
        destroyUpscaler();
        upStatus_.active = false;
        upStatus_.reason = "no compatible upscaler plugin adapter";
        return true;
    }
    auto module = std::make_shared<UpscalerModule>();
    const UpscalerModule::LoadResult loaded = module->load(upscalerPluginPath(files.id, files.adapterDll));
    // A missing file and a load that fails otherwise get different reasons; the local module is
    // dropped either way.
    if (loaded != UpscalerModule::LoadResult::Loaded) {
        upStatus_.active = false;
        upStatus_.resolvedBackend = 0;
        upStatus_.reason = loaded == UpscalerModule::LoadResult::Missing ? std::string(files.id) + " adapter DLL missing"
                                                                          : "invalid Halvek upscaler plugin ABI";
        return true;
    }
    const UpscalerPluginV1& plugin = *module->table();

    UpscalerCreateInfo info{};
    info.abiVersion = kUpscalerAbiVersion;
    // The plugin gets the physical and logical device handles as integers and vkGetDeviceProcAddr
    // to find device functions; render limits and display size are the swapchain extent.
    info.physicalDevice = reinterpret_cast<std::uint64_t>(physicalDevice_);
    info.device = reinterpret_cast<std::uint64_t>(device_);
    info.getDeviceProcAddr = reinterpret_cast<HalvekUpscalerGetDeviceProcAddr>(&vkGetDeviceProcAddr);
    info.maxRenderWidth = swapchainExtent_.width;
    info.maxRenderHeight = swapchainExtent_.height;
    info.displayWidth = swapchainExtent_.width;
    info.displayHeight = swapchainExtent_.height;
    info.options[0] = info.options[1] = info.options[2] = 1;
    std::array<char, kUpscalerMessageCapacity> buffer{};
    std::uint64_t instance = 0;
    const std::int32_t result = plugin.create(&info, &instance, buffer.data(), kUpscalerMessageCapacity);
    const std::string message = pluginMessageText(buffer.data(), kUpscalerMessageCapacity);
    // Only a zero result with a non-zero instance counts; the module is stored in upscalerModule_
    // so its library stays loaded while the instance lives.
    if (result == 0 && instance != 0) {
        upscalerModule_ = module;
        upscalerInstance_ = instance;
        upscalerLive_ = true;
        upStatus_.pluginLive = true;
        upStatus_.dispatched = false;
        std::cout << "[Upscaling] plugin=" << orEmpty(plugin.id) << " vendor=" << orEmpty(plugin.vendor)
                  << " version=" << orEmpty(plugin.version) << " | " << message
                  << " | quality=" << upscalerQualityName(upSettings_.quality) << " scale=" << upStatus_.upscaleRatio
                  << "x\n";
        return true;
    }
    std::cout << "[Upscaling] " << orEmpty(plugin.displayName) << " unavailable: " << message << '\n';
    // Unloaded at once; the plugin's message becomes the reason, or a fixed text if it left the
    // buffer empty.
    module->unload();
    upStatus_.active = false;
    upStatus_.resolvedBackend = 0;
    upStatus_.reason = message.empty() ? "vendor plugin create failed" : message;
    return true;
}

void VulkanContext::destroyUpscaler() {
    // The plugin instance goes first, through the table the module still owns; then views, images
    // and memory in that order.
    if (upscalerModule_ && upscalerModule_->table() && upscalerInstance_ != 0) {
        upscalerModule_->table()->destroy(upscalerInstance_);
    }
    upscalerInstance_ = 0;
    upscalerModule_.reset();
    // With device_ null the vectors are cleared without destroying their handles.
    if (device_ != VK_NULL_HANDLE) {
        for (VkImageView view : upscaleViews_) {
            if (view) vkDestroyImageView(device_, view, nullptr);
        }
        for (VkImage image : upscaleImages_) {
            if (image) vkDestroyImage(device_, image, nullptr);
        }
        for (VkDeviceMemory memory : upscaleMemories_) {
            if (memory) vkFreeMemory(device_, memory, nullptr);
        }
    }
    upscaleViews_.clear();
    upscaleImages_.clear();
    upscaleMemories_.clear();
    upscaleFormat_ = VK_FORMAT_UNDEFINED;
    upscalerLive_ = false;
    upStatus_.pluginLive = false;
}

bool VulkanContext::dispatchUpscaler(VkCommandBuffer commandBuffer, std::uint32_t imageIndex,
                                     VkExtent2D renderExtent, double frameSeconds) {
    // Any failing guard returns false before anything is recorded; both vectors checked are
    // indexed by imageIndex below.
    if (!upscalerLive_ || !upStatus_.active || !upscalerModule_ || !upscalerModule_->table() ||
        upscalerInstance_ == 0 || imageIndex >= upscaleImages_.size() || imageIndex >= offscreenImages_.size()) {
        return false;
    }
    const VkImage output = upscaleImages_[imageIndex];
    // Old layout UNDEFINED discards previous output contents; the target becomes compute-writable
    // GENERAL before the plugin's commands.
    colourImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                       VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);

    UpscalerDispatchDesc desc{};
    desc.commandBuffer = reinterpret_cast<std::uint64_t>(commandBuffer);
    // Colour, depth and motion images are described at swapchainExtent_; renderExtent below gives
    // the rendered size inside them.
    desc.color = describeImage(offscreenImages_[imageIndex], swapchainFormat_, swapchainExtent_, 20);
    desc.depth = describeImage(depthImages_[imageIndex], depthFormat_, swapchainExtent_, 36);
    desc.motionVectors = describeImage(motionImages_[imageIndex], VK_FORMAT_R16G16_SFLOAT, swapchainExtent_, 20);
    desc.output = describeImage(output, upscaleFormat_, swapchainExtent_, 9);
    desc.jitter[0] = -pixelJitter_[0];
    desc.jitter[1] = -pixelJitter_[1];
    desc.renderSize[0] = static_cast<float>(renderExtent.width);
    desc.renderSize[1] = static_cast<float>(renderExtent.height);
    desc.renderExtent[0] = renderExtent.width;
    desc.renderExtent[1] = renderExtent.height;
    desc.displayExtent[0] = swapchainExtent_.width;
    desc.displayExtent[1] = swapchainExtent_.height;
    // A frame time of 0 becomes 0.1 ms; 0.02 s becomes 20 ms.
    desc.frameTimeMs = std::max(0.1f, static_cast<float>(frameSeconds * 1000.0));
    // A NaN sharpness passes through std::clamp unchanged, so the next line replaces it with 0;
    // 1.5 clamps to 1.0.
    desc.sharpness = std::clamp(upSettings_.sharpness, 0.0f, 1.0f);
    if (!(desc.sharpness >= 0.0f)) desc.sharpness = 0.0f;  // NaN
    desc.cameraNear = cameraNear_;
    // Far plane floored at 1: 0 or 0.3 becomes 1.
    desc.cameraFar = std::max(1.0f, cameraFar_);
    desc.cameraVerticalFov = cameraFov_;
    // previousValid_ false, as after a settings change, sets resetHistory to 1.
    desc.resetHistory = previousValid_ ? 0 : 1;
    desc.flags = 1;

    std::array<char, kUpscalerMessageCapacity> buffer{};
    const std::int32_t result =
        upscalerModule_->table()->dispatch(upscalerInstance_, &desc, buffer.data(), kUpscalerMessageCapacity);
    // On failure neither the count nor the second barrier happens.
    if (result != 0) {
        std::cerr << "[Upscaling] plugin dispatch failed: " << pluginMessageText(buffer.data(), kUpscalerMessageCapacity)
                  << '\n';
        return false;
    }
    ++upscalerDispatches_;
    upStatus_.dispatched = true;
    // The output leaves GENERAL for TRANSFER_SRC_OPTIMAL, so a transfer command can read it after
    // the compute write.
    colourImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
    return true;
}

VkImage VulkanContext::upscalerOutputImage(std::uint32_t imageIndex) const {
    // Returns VK_NULL_HANDLE for any index beyond the output images, including whenever upscaling
    // is off.
    return imageIndex < upscaleImages_.size() ? upscaleImages_[imageIndex] : VK_NULL_HANDLE;
}

} // namespace halvek
