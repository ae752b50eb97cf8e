// The upscaler binding: output images, loading and creating the plugin, the
// per-frame dispatch with its image barriers, and the live settings change.
#include "render/vulkan/VulkanUpscaler.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "render/upscale/UpscalerChoice.h"
#include "render/upscale/UpscalerHost.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/RenderHooks.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanSwapchain.h"

namespace halvek {

namespace {
// Plugin strings may be null, and streaming a null const char* into std::ostream is undefined, so
// each log line below passes them through here.
const char* orEmpty(const char* text) { return text ? text : ""; }

// The handle goes over as a 64-bit integer and the format as its enum value; the usage value is
// passed through unchanged.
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

// Probes once; applySettings later reuses capabilities_ without probing again, and create reads
// status_ to decide whether to build anything.
void VulkanUpscaler::configure(const UpscalingSettings& settings) {
    settings_ = settings;
    capabilities_ = renderhooks::probeUpscaling();
    status_ = renderhooks::resolveUpscaling(settings_, capabilities_);
}

bool VulkanUpscaler::applySettings(const VulkanDevice& device, const VulkanSwapchain& swapchain,
                                   const UpscalingSettings& settings, std::string& message) {
    // Kept for restorePrevious; the wait below ensures no submitted work still uses the output
    // images or the plugin instance when destroy frees them.
    const UpscalingSettings previous = settings_;
    const UpscalingStatus resolved = renderhooks::resolveUpscaling(settings, capabilities_);
    vkDeviceWaitIdle(device.device());
    destroy(device.device());
    settings_ = settings;
    status_ = resolved;

    // A change that cannot be served leaves the previous settings in force.
    const auto restorePrevious = [&] {
        // Rebuilds from the old settings; if even that fails, status_ is left inactive, so
        // dispatch returns false and frames run without upscaling.
        destroy(device.device());
        settings_ = previous;
        status_ = renderhooks::resolveUpscaling(previous, capabilities_);
        if (!create(device, swapchain)) {
            destroy(device.device());
            status_.active = false;
            status_.resolvedBackend = 0;
            status_.reason = "runtime upscaler resource creation failed";
        }
    };
    // create returns false only when an output image or view cannot be made; format, adapter and
    // plugin problems return true with active cleared and reason set, which the next check
    // catches.
    if (!create(device, swapchain)) {
        message = "runtime upscaler resource creation failed";
        restorePrevious();
        return false;
    }
    // Example: upscaling is asked for but the adapter DLL is missing, so create returns true with
    // active false; the message becomes "Upscaler unavailable: " plus that reason and the old
    // settings come back. A disabled request passes this check.
    if (settings.enabled && !status_.active) {
        message = "Upscaler unavailable: " + status_.reason;
        restorePrevious();
        return false;
    }
    // With upscaling off this reads "Upscaling live: OFF / " followed by the quality name.
    message = "Upscaling live: " +
              std::string(settings.enabled ? upscalerName(status_.resolvedBackend) : "OFF") + " / " +
              upscalerQualityName(settings.quality);
    return true;
}

VkFormat VulkanUpscaler::chooseOutputFormat(const VulkanDevice& device, VkFormat swapchainFormat) const {
    VkFormat format = swapchainFormat;
    // The sRGB swapchain formats are swapped for their UNORM counterparts before the storage-image
    // check.
    if (format == VK_FORMAT_B8G8R8A8_SRGB) format = VK_FORMAT_B8G8R8A8_UNORM;
    if (format == VK_FORMAT_R8G8B8A8_SRGB) format = VK_FORMAT_R8G8B8A8_UNORM;
    // Example: B8G8R8A8_SRGB tries B8G8R8A8_UNORM, then R16G16B16A16_SFLOAT; if neither supports
    // storage images the result is VK_FORMAT_UNDEFINED.
    for (VkFormat candidate : {format, VK_FORMAT_R16G16B16A16_SFLOAT}) {
        if (device.formatHasFeatures(candidate, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return candidate;
    }
    return VK_FORMAT_UNDEFINED;
}

bool VulkanUpscaler::create(const VulkanDevice& device, const VulkanSwapchain& swapchain) {
    // Starts from nothing, so a repeated call does not leak earlier images or a plugin instance.
    destroy(device.device());
    // Off is not an error: true with no images, so outputImage gives VK_NULL_HANDLE and dispatch
    // returns false.
    if (!status_.active) {
        std::cout << "[Upscaling] OFF reason=" << status_.reason << '\n';
        return true;
    }
    const VkFormat format = chooseOutputFormat(device, swapchain.format());
    if (format == VK_FORMAT_UNDEFINED) {
        std::cerr << "[Upscaling] No UAV-compatible output format\n";
        status_.active = false;
        status_.resolvedBackend = 0;
        status_.reason = "no storage-image output format";
        return true;
    }
    format_ = format;
    // One image, memory and view per swapchain image at the full swapchain extent, indexed like
    // dispatch's imageIndex; after a failure the ones made so far stay listed until the next
    // destroy.
    for (std::size_t i = 0; i < swapchain.imageCount(); ++i) {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!device.createImage2D(swapchain.extent(), format,
                           VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                           image, memory)) {
            return false;
        }
        images_.push_back(image);
        memories_.push_back(memory);
        const VkImageView view = device.createView(image, format, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (view == VK_NULL_HANDLE) return false;
        views_.push_back(view);
    }

    UpscalerPluginFiles files{};
    // Only resolved backends 2 and 3 have plugin files here; any other value frees the images just
    // made and turns upscaling off.
    if (status_.resolvedBackend == 2) {
        files = kFsrPlugin;
    } else if (status_.resolvedBackend == 3) {
        files = kDlssPlugin;
    } else {
        destroy(device.device());
        status_.active = false;
        status_.reason = "no compatible upscaler plugin adapter";
        return true;
    }
    // Local until the plugin instance is created, so a failed load or create leaves module_ empty.
    auto module = std::make_shared<UpscalerModule>();
    const UpscalerModule::LoadResult loaded = module->load(upscalerPluginPath(files.id, files.adapterDll));
    if (loaded != UpscalerModule::LoadResult::Loaded) {
        status_.active = false;
        status_.resolvedBackend = 0;
        status_.reason = loaded == UpscalerModule::LoadResult::Missing ? std::string(files.id) + " adapter DLL missing"
                                                                          : "invalid Halvek upscaler plugin ABI";
        return true;
    }
    const UpscalerPluginV1& plugin = *module->table();

    UpscalerCreateInfo info{};
    info.abiVersion = kUpscalerAbiVersion;
    info.physicalDevice = reinterpret_cast<std::uint64_t>(device.physical());
    info.device = reinterpret_cast<std::uint64_t>(device.device());
    // vkGetDeviceProcAddr goes over as a function pointer for the plugin's device-function
    // lookups; maximum render size and display size are both the swapchain extent.
    info.getDeviceProcAddr = reinterpret_cast<HalvekUpscalerGetDeviceProcAddr>(&vkGetDeviceProcAddr);
    info.maxRenderWidth = swapchain.extent().width;
    info.maxRenderHeight = swapchain.extent().height;
    info.displayWidth = swapchain.extent().width;
    info.displayHeight = swapchain.extent().height;
    info.options[0] = info.options[1] = info.options[2] = 1;
    std::array<char, kUpscalerMessageCapacity> buffer{};
    std::uint64_t instance = 0;
    const std::int32_t result = plugin.create(&info, &instance, buffer.data(), kUpscalerMessageCapacity);
    const std::string message = pluginMessageText(buffer.data(), kUpscalerMessageCapacity);
    // Success needs a zero result and a non-zero handle; holding the module keeps its library
    // loaded while instance_ is in use, and dispatched starts false.
    if (result == 0 && instance != 0) {
        module_ = module;
        instance_ = instance;
        live_ = true;
        status_.pluginLive = true;
        status_.dispatched = false;
        std::cout << "[Upscaling] plugin=" << orEmpty(plugin.id) << " vendor=" << orEmpty(plugin.vendor)
                  << " version=" << orEmpty(plugin.version) << " | " << message
                  << " | quality=" << upscalerQualityName(settings_.quality) << " scale=" << status_.upscaleRatio
                  << "x\n";
        return true;
    }
    std::cout << "[Upscaling] " << orEmpty(plugin.displayName) << " unavailable: " << message << '\n';
    // The plugin's message, or a fixed text when it is empty, becomes status_.reason.
    module->unload();
    status_.active = false;
    status_.resolvedBackend = 0;
    status_.reason = message.empty() ? "vendor plugin create failed" : message;
    return true;
}

void VulkanUpscaler::destroy(VkDevice device) {
    // The instance is destroyed through the module's table before the module is released; views go
    // before their images and images before their memory.
    if (module_ && module_->table() && instance_ != 0) {
        module_->table()->destroy(instance_);
    }
    instance_ = 0;
    module_.reset();
    // Without a device the handles are not destroyed, but the vectors are still cleared.
    if (device != VK_NULL_HANDLE) {
        for (VkImageView view : views_) {
            if (view) vkDestroyImageView(device, view, nullptr);
        }
        for (VkImage image : images_) {
            if (image) vkDestroyImage(device, image, nullptr);
        }
        for (VkDeviceMemory memory : memories_) {
            if (memory) vkFreeMemory(device, memory, nullptr);
        }
    }
    views_.clear();
    images_.clear();
    memories_.clear();
    format_ = VK_FORMAT_UNDEFINED;
    live_ = false;
    status_.pluginLive = false;
}

bool VulkanUpscaler::dispatch(VkCommandBuffer commandBuffer, std::uint32_t imageIndex,
                              const VulkanSwapchain& swapchain, const FrameInputs& inputs) {
    const VkExtent2D renderExtent = inputs.renderExtent;
    const double frameSeconds = inputs.frameSeconds;
    const VkExtent2D swapchainExtent = swapchain.extent();
    // Any missing piece makes this return false without recording anything; the index checks cover
    // images_ and the swapchain's off-screen images, both indexed by imageIndex below.
    if (!live_ || !status_.active || !module_ || !module_->table() ||
        instance_ == 0 || imageIndex >= images_.size() || imageIndex >= swapchain.offscreenCount()) {
        return false;
    }
    const VkImage output = images_[imageIndex];
    // UNDEFINED as the old layout lets previous contents be discarded; the barrier makes the
    // output writable by compute shaders before the plugin records its work.
    colourImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                       VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);

    UpscalerDispatchDesc desc{};
    desc.commandBuffer = reinterpret_cast<std::uint64_t>(commandBuffer);
    // Inputs are described at the swapchain extent; the rendered size inside them travels
    // separately in renderSize and renderExtent.
    desc.color = describeImage(swapchain.offscreenImage(imageIndex), swapchain.format(), swapchainExtent, 20);
    desc.depth = describeImage(swapchain.depthImage(imageIndex), swapchain.depthFormat(), swapchainExtent, 36);
    desc.motionVectors = describeImage(swapchain.motionImage(imageIndex), VK_FORMAT_R16G16_SFLOAT, swapchainExtent, 20);
    desc.output = describeImage(output, format_, swapchainExtent, 9);
    desc.jitter[0] = -inputs.pixelJitter[0];
    desc.jitter[1] = -inputs.pixelJitter[1];
    desc.renderSize[0] = static_cast<float>(renderExtent.width);
    desc.renderSize[1] = static_cast<float>(renderExtent.height);
    desc.renderExtent[0] = renderExtent.width;
    desc.renderExtent[1] = renderExtent.height;
    desc.displayExtent[0] = swapchainExtent.width;
    desc.displayExtent[1] = swapchainExtent.height;
    // Floored at 0.1 ms: frameSeconds 0 gives 0.1, 0.016 gives 16.
    desc.frameTimeMs = std::max(0.1f, static_cast<float>(frameSeconds * 1000.0));
    // std::clamp returns NaN unchanged because every comparison with it is false, so the next line
    // catches it; 1.4 becomes 1.0.
    desc.sharpness = std::clamp(settings_.sharpness, 0.0f, 1.0f);
    if (!(desc.sharpness >= 0.0f)) desc.sharpness = 0.0f;  // NaN
    desc.cameraNear = inputs.cameraNear;
    // A far plane below 1, such as an unset 0, is raised to 1.
    desc.cameraFar = std::max(1.0f, inputs.cameraFar);
    desc.cameraVerticalFov = inputs.cameraFov;
    desc.resetHistory = inputs.historyValid ? 0 : 1;
    desc.flags = 1;

    std::array<char, kUpscalerMessageCapacity> buffer{};
    const std::int32_t result =
        module_->table()->dispatch(instance_, &desc, buffer.data(), kUpscalerMessageCapacity);
    // A failed call returns before the count and the second barrier, leaving the output in GENERAL
    // layout.
    if (result != 0) {
        std::cerr << "[Upscaling] plugin dispatch failed: " << pluginMessageText(buffer.data(), kUpscalerMessageCapacity)
                  << '\n';
        return false;
    }
    ++dispatches_;
    status_.dispatched = true;
    // Moves the output from compute writes to transfer reads, matching its TRANSFER_SRC usage, for
    // a later transfer from outputImage.
    colourImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
    return true;
}

VkImage VulkanUpscaler::outputImage(std::uint32_t imageIndex) const {
    // Out-of-range indices, including any index while no images exist, give VK_NULL_HANDLE.
    return imageIndex < images_.size() ? images_[imageIndex] : VK_NULL_HANDLE;
}

} // namespace halvek
