// The window, instance, surface, GPU choice, logical device and the graphics
// queue's command pool.
#include "render/vulkan/VulkanDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include "platform/window/PlatformWindow.h"
#include "render/vulkan/DeviceSelection.h"
#include "render/vulkan/DriverWorkingMemory.h"
#include "render/vulkan/ValidationMonitor.h"

namespace halvek {

namespace {
// describe checks each GPU against this list; only the swapchain extension is required.
const std::vector<const char*> kRequiredDeviceExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// This is a linear search by name: extension names are compared as C strings, not as pointers.
bool hasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(),
                       [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// This is the two-call query: the count comes first, then the fill. The vector is shrunk to the
// count the second call returns, which can be smaller.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice gpu) {
    std::uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> list(count);
    if (count) vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, list.data());
    list.resize(count);
    return list;
}
} // namespace

// startedVideo_ records whether this call started the video subsystem, so destroy stops it only in
// that case.
bool VulkanDevice::startVideo() {
    std::string error;
    if (!platform::startVideo(startedVideo_, error)) {
        std::cerr << "SDL_Init failed: " << error << '\n';
        return false;
    }
    return true;
}

bool VulkanDevice::openWindow(const RenderBackendConfig& config) {
    platform::WindowDesc desc;
    desc.title = config.title;
    desc.width = config.width;
    desc.height = config.height;
    desc.hidden = config.hidden;
    window_ = platform::createWindow(desc);
    if (window_ && config.fullscreen) platform::setFullscreen(window_, true);
    if (!window_) {
        std::cerr << "SDL_CreateWindow failed: " << platform::lastError() << '\n';
        return false;
    }
    return true;
}

// The instance enables the extensions SDL asks for the window. It adds debug utils only when
// validation monitoring is on and the loader offers it. A failed messenger alone is not fatal.
bool VulkanDevice::createInstance() {
    std::vector<std::string> sdlExtensions;
    if (!platform::vulkanInstanceExtensions(window_, sdlExtensions)) {
        std::cerr << "SDL_Vulkan_GetInstanceExtensions failed: " << platform::lastError() << '\n';
        return false;
    }
    std::vector<const char*> extensions;
    // These pointers point into sdlExtensions, which lives until the end of this function, and so
    // past vkCreateInstance.
    for (const auto& name : sdlExtensions) extensions.push_back(name.c_str());

    // Tests watch validation through a debug messenger of their own.
    bool withMessenger = false;
    if (ValidationMonitor::enabled()) {
        std::uint32_t count = 0;
        vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> available(count);
        if (count) vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
        available.resize(count);
        if (hasExtension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            withMessenger = true;
        }
    }

    VkApplicationInfo app{};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Halvek Engine";
    app.applicationVersion = VK_MAKE_VERSION(0, 2, 0);
    app.pEngineName = "Halvek Engine";
    app.engineVersion = VK_MAKE_VERSION(0, 2, 0);
    // Vulkan 1.2 is asked for because createDevice may chain VkPhysicalDeviceVulkan12Features, a
    // 1.2 structure.
    app.apiVersion = VK_API_VERSION_1_2;

    VkInstanceCreateInfo info{};

    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // Chaining the messenger info into the instance's pNext also reports messages from
    // vkCreateInstance and vkDestroyInstance themselves, which a messenger made afterwards cannot
    // see. It is declared outside the if so that the pointer stays valid through the call.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo = ValidationMonitor::messengerInfo();
    if (withMessenger) info.pNext = &messengerInfo;

    const VkResult result = vkCreateInstance(&info, nullptr, &instance_);
    if (result != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        std::cerr << "vkCreateInstance failed: " << static_cast<int>(result) << '\n';
        return false;
    }
    if (withMessenger) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
        // A missing entry point leaves messenger_ untouched, and a failed create sets it to null;
        // either way the instance is kept.
        if (create && create(instance_, &messengerInfo, nullptr, &messenger_) != VK_SUCCESS) {
            messenger_ = VK_NULL_HANDLE;
        }
    }
    return true;
}

bool VulkanDevice::createSurface() {
    if (!platform::createVulkanSurface(window_, instance_, surface_)) {
        std::cerr << "SDL_Vulkan_CreateSurface failed: " << platform::lastError() << '\n';
        return false;
    }
    return true;
}

// Walks the families until both a graphics family and a present family are set; each graphics
// family seen before then overwrites the last. Example: family 0 graphics only, family 1 graphics
// only and family 2 present only give graphics 1 and present 2. A family 0 with both stops at once
// with 0 and 0. Without a surface, present stays unset.
VulkanDevice::QueueFamilies VulkanDevice::findQueueFamilies(VkPhysicalDevice gpu) const {
    QueueFamilies families;
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, nullptr);
    std::vector<VkQueueFamilyProperties> props(count);
    if (count) vkGetPhysicalDeviceQueueFamilyProperties(gpu, &count, props.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        if (props[i].queueCount > 0 && (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) families.graphics = i;
        if (props[i].queueCount > 0 && surface_ != VK_NULL_HANDLE) {
            VkBool32 present = VK_FALSE;
            if (vkGetPhysicalDeviceSurfaceSupportKHR(gpu, i, surface_, &present) == VK_SUCCESS && present) {
                families.present = i;
            }
        }
        // The optionals are tested for being set, so family index 0 counts as found.
        if (families.graphics && families.present) break;
    }
    return families;
}

bool VulkanDevice::hasRequiredDeviceExtensions(VkPhysicalDevice gpu) const {
    const auto available = deviceExtensions(gpu);
    for (const char* name : kRequiredDeviceExtensions) {
        if (!hasExtension(available, name)) return false;
    }
    return true;
}

// Formats and present modes use the two-call query. describe turns empty lists into
// hasSurfaceFormat or hasPresentMode being false.
VulkanDevice::SwapchainSupport VulkanDevice::querySwapchainSupport(VkPhysicalDevice gpu) const {
    SwapchainSupport support;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface_, &support.capabilities);
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface_, &count, nullptr);
    support.formats.resize(count);
    if (count) vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface_, &count, support.formats.data());
    support.formats.resize(count);
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface_, &count, nullptr);
    support.presentModes.resize(count);
    if (count) vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface_, &count, support.presentModes.data());
    support.presentModes.resize(count);
    return support;
}

// All group state is cleared first, so a new selection never keeps a previous group's mask or
// split-frame flag. Each GPU is described (name, type, queue families, required extensions,
// surface support) and a chooser picks one. The linked-group path is tried first; when no group is
// chosen, it falls through to the single-GPU path.
bool VulkanDevice::selectPhysicalDevice(const Options& options) {
    deviceGroup_.clear();
    deviceMask_ = 1;
    groupPresentModes_ = 0;
    linkedSplitFrame_ = false;
    groupStatus_ = "Single GPU";

    const auto describe = [this](VkPhysicalDevice gpu) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpu, &props);
        GpuDescriptor d;
        d.name = props.deviceName;
        d.vendorId = props.vendorID;
        d.deviceType = static_cast<std::uint32_t>(props.deviceType);
        d.maxImageDimension2D = props.limits.maxImageDimension2D;
        const QueueFamilies families = findQueueFamilies(gpu);
        d.graphicsFamily = families.graphics;
        d.presentFamily = families.present;
        d.hasRequiredExtensions = hasRequiredDeviceExtensions(gpu);
        // Surface formats and present modes are queried only for GPUs with the required
        // extensions; the others keep the descriptor's defaults.
        if (d.hasRequiredExtensions) {
            const SwapchainSupport support = querySwapchainSupport(gpu);
            d.hasSurfaceFormat = !support.formats.empty();
            d.hasPresentMode = !support.presentModes.empty();
        }
        return d;
    };

    if (options.multiGpuMode != MultiGpuMode::Off) {
        std::uint32_t groupCount = 0;
        vkEnumeratePhysicalDeviceGroups(instance_, &groupCount, nullptr);
        VkPhysicalDeviceGroupProperties blank{};
        blank.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
        // Vulkan requires sType on each output struct before the fill call, so the vector is made
        // from a prepared blank.
        std::vector<VkPhysicalDeviceGroupProperties> groups(groupCount, blank);
        if (groupCount) vkEnumeratePhysicalDeviceGroups(instance_, &groupCount, groups.data());
        groups.resize(groupCount);
        std::vector<GpuGroupDescriptor> descriptors;
        for (const auto& group : groups) {
            GpuGroupDescriptor d;
            for (std::uint32_t i = 0; i < group.physicalDeviceCount; ++i) d.gpus.push_back(describe(group.physicalDevices[i]));
            descriptors.push_back(std::move(d));
        }
        const GroupChoice choice = chooseDeviceGroup(descriptors);
        if (choice.index) {
            const auto& group = groups[*choice.index];
            // The group's first device becomes the physical device whose queue families, memory
            // and limits are used for the whole group.
            physicalDevice_ = group.physicalDevices[0];
            families_ = findQueueFamilies(physicalDevice_);
            deviceGroup_.assign(group.physicalDevices, group.physicalDevices + group.physicalDeviceCount);
            // The mask has one bit per device, with the count capped at 31 so that the shift never
            // reaches 32. Two devices give (1 << 2) - 1 = 3, that is bits 0 and 1.
            const std::uint32_t n = std::min<std::uint32_t>(group.physicalDeviceCount, 31);
            deviceMask_ = (1u << n) - 1u;
            gpuName_ = choice.description;
            groupStatus_ = choice.description + " / linked group detected";
            vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
            vkGetPhysicalDeviceProperties(physicalDevice_, &properties_);
            return true;
        }
    }

    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> gpus(count);
    if (count) vkEnumeratePhysicalDevices(instance_, &count, gpus.data());
    gpus.resize(count);
    if (gpus.empty()) {
        std::cerr << "No Vulkan physical device found\n";
        return false;
    }
    std::vector<GpuDescriptor> descriptors;
    for (VkPhysicalDevice gpu : gpus) descriptors.push_back(describe(gpu));
    // getenv gives null when the variable is unset, and the chooser also takes the forced index
    // from the config. Its output and error lines are printed before the result is checked.
    const GpuChoice choice = chooseSingleGpu(descriptors, options.forcedGpuIndex, std::getenv("HALVEK_VULKAN_GPU_INDEX"));
    for (const auto& line : choice.outLines) std::cout << line << '\n';
    for (const auto& line : choice.errLines) std::cerr << line << '\n';
    if (!choice.index) return false;
    physicalDevice_ = gpus[*choice.index];
    families_ = findQueueFamilies(physicalDevice_);
    gpuName_ = descriptors[*choice.index].name;
    groupStatus_ = choice.status;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties_);
    return true;
}

bool VulkanDevice::createDevice(const Options& options) {
    // A CPU device draws in heap memory: the heap is set for its frames
    // before its driver starts the threads that take it.
    settleHeap(heapSettingsFor(properties_.deviceType));
    // Precondition: selectPhysicalDevice has set both families. The set drops a duplicate when
    // graphics and present are one family, since Vulkan forbids two queue create infos for the
    // same family. Each family gets one queue, which is why both queues are fetched at index 0
    // below.
    const std::set<std::uint32_t> families{*families_.graphics, *families_.present};
    // priority is read through a pointer during vkCreateDevice, so it must outlive the queue
    // infos.
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    for (std::uint32_t family : families) {
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueFamilyIndex = family;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        queues.push_back(q);
    }

    // Each feature is enabled only if supported, and the same flags are cached so that callers can
    // check multiDrawIndirect and the others before use.
    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(physicalDevice_, &supported);
    VkPhysicalDeviceFeatures features{};
    features.multiDrawIndirect = supported.multiDrawIndirect;
    features.samplerAnisotropy = supported.samplerAnisotropy;
    // Indirect commands carry a non-zero first instance, and block-compressed
    // textures need their feature switched on to be used at all.
    features.drawIndirectFirstInstance = supported.drawIndirectFirstInstance;
    features.textureCompressionBC = supported.textureCompressionBC;
    // The scene pass writes RGBA to its colour target and only RG to the
    // motion vectors, which needs independent blend states.
    features.independentBlend = supported.independentBlend;
    independentBlend_ = supported.independentBlend == VK_TRUE;
    multiDrawIndirect_ = supported.multiDrawIndirect == VK_TRUE;
    drawIndirectFirstInstance_ = supported.drawIndirectFirstInstance == VK_TRUE;
    samplerAnisotropy_ = supported.samplerAnisotropy == VK_TRUE;

    // addOptional adds an extension only if the device offers it and it is not listed already, and
    // it returns whether the extension is available. The duplicate check keeps the swapchain
    // extension and repeated calls from being listed twice.
    const auto available = deviceExtensions(physicalDevice_);
    std::vector<const char*> extensions{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    const auto addOptional = [&](const char* name) {
        if (!hasExtension(available, name)) return false;
        for (const char* existing : extensions) {
            if (std::strcmp(existing, name) == 0) return true;
        }
        extensions.push_back(name);
        return true;
    };
    const bool memoryRequirements2 = addOptional("VK_KHR_get_memory_requirements2");
    const bool dedicatedAllocation = addOptional("VK_KHR_dedicated_allocation");
    const bool externalWin32 = addOptional("VK_KHR_external_memory_win32");
    // Before Vulkan 1.2 the mutable swapchain format also needs its two helpers.
    const bool core12 = VK_API_VERSION_MAJOR(properties_.apiVersion) > 1 ||
                        VK_API_VERSION_MINOR(properties_.apiVersion) >= 2;
    // This is true only with the mutable-format extension and either a Vulkan 1.2 device or both
    // helpers; a 1.1 device lacking image_format_list gets false. A major version above 1 also
    // counts as 1.2 or later.
    mutableSwapchainFormat_ =
        hasExtension(available, VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME) &&
        (core12 || (hasExtension(available, VK_KHR_MAINTENANCE2_EXTENSION_NAME) &&
                    hasExtension(available, VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME)));
    if (mutableSwapchainFormat_) {
        addOptional(VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME);
        if (!core12) {
            addOptional(VK_KHR_MAINTENANCE2_EXTENSION_NAME);
            addOptional(VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME);
        }
    }

    // This is only a warning: the worker or forced multi-GPU mode still goes ahead.
    if ((options.worker || options.multiGpuMode == MultiGpuMode::Always) && !externalWin32) {
        std::cerr << "[MultiGPU] VK_KHR_external_memory_win32 unavailable; explicit VRAM bridge will fall back to host "
                     "staging\n";
    }
    if (options.upscalingActive || memoryRequirements2 || dedicatedAllocation) {
        std::cout << "[Upscaling] Vulkan memory extensions get_memory_requirements2="
                  << (memoryRequirements2 ? "ON" : "CORE/NO") << " dedicated_allocation="
                  << (dedicatedAllocation ? "ON" : "NO") << '\n';
    }

    VkDeviceCreateInfo info{};

    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = static_cast<std::uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.pEnabledFeatures = &features;

    // The feature structs live outside the if, so the chain stays valid until vkCreateDevice.
    VkPhysicalDeviceVulkan12Features features12{};

    features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR asFeatures{};
    asFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceRayQueryFeaturesKHR rqFeatures{};
    rqFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    const void* chain = nullptr;
    // With hardware ray tracing the chain runs from the Vulkan 1.2 features to acceleration
    // structure to ray query, with buffer device address switched on.
    if (options.hardwareRayTracing) {
        addOptional(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
        addOptional(VK_KHR_RAY_QUERY_EXTENSION_NAME);
        addOptional(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
        features12.bufferDeviceAddress = VK_TRUE;
        asFeatures.accelerationStructure = VK_TRUE;
        rqFeatures.rayQuery = VK_TRUE;
        features12.pNext = &asFeatures;
        asFeatures.pNext = &rqFeatures;
        chain = &features12;
    }
    VkDeviceGroupDeviceCreateInfo groupInfo{};
    groupInfo.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
    // For a linked group the group info goes in front of any feature chain, so the logical device
    // spans every device in deviceGroup_.
    if (linkedDeviceGroup()) {
        groupInfo.physicalDeviceCount = static_cast<std::uint32_t>(deviceGroup_.size());
        groupInfo.pPhysicalDevices = deviceGroup_.data();
        groupInfo.pNext = chain;
        chain = &groupInfo;
    }
    info.pNext = chain;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();

    const VkResult result = vkCreateDevice(physicalDevice_, &info, nullptr, &device_);
    if (result != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        std::cerr << "vkCreateDevice failed: " << static_cast<int>(result) << '\n';
        return false;
    }
    vkGetDeviceQueue(device_, *families_.graphics, 0, &graphicsQueue_);
    vkGetDeviceQueue(device_, *families_.present, 0, &presentQueue_);

    // Split-frame across the group is turned on only when the driver offers local multi-device
    // present, multi-GPU is not off and temporal upscaling is off. Otherwise the status text names
    // upscaling when that is on, or else the missing present mode.
    if (linkedDeviceGroup()) {
        VkDeviceGroupPresentModeFlagsKHR modes = 0;
        // On a failed query the present modes stay 0, so split-frame stays off.
        if (vkGetDeviceGroupSurfacePresentModesKHR(device_, surface_, &modes) == VK_SUCCESS) groupPresentModes_ = modes;
        if ((groupPresentModes_ & VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR) &&
            options.multiGpuMode != MultiGpuMode::Off && !options.upscalingActive) {
            linkedSplitFrame_ = true;
            groupStatus_ += " / explicit Vulkan split-frame active";
        } else {
            linkedSplitFrame_ = false;
            groupStatus_ += options.upscalingActive
                                ? " / linked group ready, SFR paused while temporal upscaling is enabled"
                                : " / linked group ready, driver lacks LOCAL_MULTI_DEVICE present";
        }
    }

    return true;
}

bool VulkanDevice::createCommandPool() {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The reset flag lets each command buffer from this pool be reset and re-recorded on its own;
    // the pool serves the graphics family only.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = *families_.graphics;
    if (vkCreateCommandPool(device_, &poolInfo, nullptr, &commandPool_) != VK_SUCCESS) {
        commandPool_ = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

void VulkanDevice::waitIdle() const {
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
}

// Children go before their parents: the command pool before the device, and the surface and
// messenger before the instance. Each handle is nulled afterwards, so a second call, or a call
// after a partial start, does nothing twice.
void VulkanDevice::destroy() {
    if (device_ != VK_NULL_HANDLE) {
        if (commandPool_) vkDestroyCommandPool(device_, commandPool_, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    commandPool_ = VK_NULL_HANDLE;
    device_ = VK_NULL_HANDLE;
    if (instance_ != VK_NULL_HANDLE) {
        if (surface_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
        if (messenger_) {
            auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
            if (destroy) destroy(instance_, messenger_, nullptr);
        }
        vkDestroyInstance(instance_, nullptr);
    }
    surface_ = VK_NULL_HANDLE;
    messenger_ = VK_NULL_HANDLE;
    instance_ = VK_NULL_HANDLE;
    if (window_) platform::destroyWindow(window_);
    window_ = nullptr;

    // Video is stopped only if this object started it and it is still running.
    if (startedVideo_ && platform::videoRunning()) platform::stopVideo();
    startedVideo_ = false;

    physicalDevice_ = VK_NULL_HANDLE;
    graphicsQueue_ = VK_NULL_HANDLE;
    presentQueue_ = VK_NULL_HANDLE;
}

} // namespace halvek
