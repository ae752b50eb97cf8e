// Links of the backend to the ray-tracing and upscaling rules.
#include "render/vulkan/RenderHooks.h"

#include <cstring>
#include <thread>

#include <vulkan/vulkan.h>

#include "render/raytracing/RayTracingPath.h"
#include "render/raytracing/SoftwareRayTracing.h"
#include "render/upscale/UpscalerChoice.h"
#include "render/upscale/UpscalerHost.h"
#include "render/vulkan/DeviceSelection.h"

namespace halvek {

RayTracingCapabilities probeHardwareRayTracing() {
    RayTracingCapabilities caps;
    // hardware_concurrency returns 0 when the count is unknown, so an unknown count turns the CPU
    // path off.
    caps.softwareCpu = std::thread::hardware_concurrency() >= 1;

    VkApplicationInfo app{};

    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Halvek RT Probe";
    app.pEngineName = "Halvek Engine";
    // Version 1.2 is requested because the probe reads VkPhysicalDeviceVulkan12Features through
    // vkGetPhysicalDeviceFeatures2; no layers or extensions are enabled.
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        caps.hardwareStatus = "Vulkan instance unavailable";
        return caps;
    }
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> gpus(count);
    if (count) vkEnumeratePhysicalDevices(instance, &count, gpus.data());
    // Trimmed to the count the second call reported, in case it came back smaller.
    gpus.resize(count);
    if (gpus.empty()) {
        caps.hardwareStatus = "No Vulkan GPU found";
        // Every return after the instance exists destroys it first.
        vkDestroyInstance(instance, nullptr);
        return caps;
    }
    VkPhysicalDevice best = VK_NULL_HANDLE;
    std::uint64_t bestScore = 0;
    for (VkPhysicalDevice gpu : gpus) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpu, &props);
        const std::uint64_t score = static_cast<std::uint64_t>(props.limits.maxImageDimension2D) +
                                    gpuTypeScore(static_cast<std::uint32_t>(props.deviceType));
        // The first GPU is always taken, and later ones only on a strictly higher score, so ties
        // keep the earlier device; the name reported is the chosen GPU's.
        if (best == VK_NULL_HANDLE || score > bestScore) {
            best = gpu;
            bestScore = score;
            caps.gpuName = props.deviceName;
        }
    }
    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(best, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    if (familyCount) vkGetPhysicalDeviceQueueFamilyProperties(best, &familyCount, families.data());
    for (std::uint32_t i = 0; i < familyCount; ++i) {
        // Any family of the chosen GPU with at least one compute queue turns the software GPU path
        // on.
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) caps.softwareGpu = true;
    }
    std::uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(best, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    if (extensionCount) vkEnumerateDeviceExtensionProperties(best, nullptr, &extensionCount, extensions.data());
    extensions.resize(extensionCount);
    const auto offered = [&extensions](const char* name) {
        for (const auto& e : extensions) {
            if (std::strcmp(e.extensionName, name) == 0) return true;
        }
        return false;
    };
    const bool asExtension = offered(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    const bool rqExtension = offered(VK_KHR_RAY_QUERY_EXTENSION_NAME);
    const bool deferredExtension = offered(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
    VkPhysicalDeviceRayQueryFeaturesKHR rq{};
    rq.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR as{};
    as.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    // Feature structs of extensions the device lacks stay out of the chain.
    void* chain = nullptr;
    // Each extension's struct joins the chain only when the extension is offered; with both, the
    // chain runs v12, then acceleration structure, then ray query.
    if (rqExtension) {
        rq.pNext = chain;
        chain = &rq;
    }
    if (asExtension) {
        as.pNext = chain;
        chain = &as;
    }
    v12.pNext = chain;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &v12;
    vkGetPhysicalDeviceFeatures2(best, &features);
    // Needs both the acceleration structure and deferred host operations extensions plus the
    // bufferDeviceAddress and accelerationStructure bits; a struct left out of the chain stays
    // zero, and the extension test fails first anyway.
    caps.accelerationStructures =
        asExtension && deferredExtension && v12.bufferDeviceAddress == VK_TRUE && as.accelerationStructure == VK_TRUE;
    caps.rayQuery = rqExtension && rq.rayQuery == VK_TRUE;
    if (caps.accelerationStructures && caps.rayQuery) {
        caps.hardwareStatus = "Vulkan KHR acceleration structure + ray query available";
    } else if (asExtension && rqExtension) {
        caps.hardwareStatus = v12.bufferDeviceAddress == VK_TRUE
                                  ? "Required hardware ray tracing feature bits are unavailable"
                                  : "bufferDeviceAddress is unavailable";
    } else {
        caps.hardwareStatus = "GPU/driver does not expose Vulkan KHR hardware ray tracing";
    }
    vkDestroyInstance(instance, nullptr);
    return caps;
}

} // namespace halvek

namespace halvek::renderhooks {

namespace {
// An inactive status never counts, whatever path number it holds.
bool cpuPathLive(const RayTracingStatus& status) { return status.active && status.resolvedPath == 4; }
bool softwareGpuPathLive(const RayTracingStatus& status) { return status.active && status.resolvedPath == 3; }
} // namespace

RayTracingStatus resolveRayTracing(const RayTracingSettings& settings, const RayTracingCapabilities& capabilities) {
    return resolveRayTracingPath(settings, capabilities);
}

UpscalingCapabilities probeUpscaling() { return probeUpscalers(); }

UpscalingStatus resolveUpscaling(const UpscalingSettings& settings, const UpscalingCapabilities& capabilities) {
    return resolveUpscaler(settings, capabilities);
}

std::vector<RtBoxRecord> buildRtBoxes(const PreparedRenderFrame& prepared, const RayTracingStatus& status) {
    if (!softwareGpuPathLive(status)) return {};
    const std::vector<SoftwareRtBox> boxes = buildSoftwareRtAabbs(prepared);
    std::vector<RtBoxRecord> out(boxes.size());
    // Only sizes are checked, so n boxes are copied byte for byte into exactly n records.
    static_assert(sizeof(SoftwareRtBox) == sizeof(RtBoxRecord));
    if (!boxes.empty()) std::memcpy(out.data(), boxes.data(), boxes.size() * sizeof(RtBoxRecord));
    return out;
}

void packInstances(const PreparedRenderFrame& prepared, const RayTracingSettings& settings,
                   const RayTracingStatus& status, InstanceRecord* out, JobSystem* jobs) {
    if (!cpuPathLive(status)) {
        // Without a live CPU path, records are packed with no factor callback.
        packInstanceRecordsInto(prepared.batches, nullptr, out, jobs);
        return;
    }
    // Boxes are built once per frame, and they and `prepared` are captured by reference, so they
    // must outlive every callback call, including any on `jobs`' workers.
    const std::vector<SoftwareRtBox> boxes = buildSoftwareRtAabbs(prepared);
    packInstanceRecordsInto(
        prepared.batches,
        [&](std::uint32_t itemId) {
            // Item id 0 gets the fixed factor (1, 1, 0) without shading; any other id shades box
            // id-1, e.g. id 5 reads box 4.
            if (itemId == 0) return glm::vec3(1.0f, 1.0f, 0.0f);
            const glm::vec4 shaded = shadeSoftwareRt(prepared.frame, boxes, itemId - 1, settings);
            // The alpha of the shaded value is dropped.
            return glm::vec3(shaded);
        },
        out, jobs);
}

RayTracingConstants rayTracingConstants(const RayTracingSettings& settings, const RayTracingStatus& status,
                                        const glm::vec3& cameraPosition, std::uint32_t boxCount) {
    RayTracingConstants out{};
    // An inactive status leaves the shader path at 0 whatever path was resolved; active paths 3, 4
    // and 2 map to 1, 2 and 3, and any other to 0.
    if (status.active) {
        switch (status.resolvedPath) {
        case 3: out.path = 1; break;
        case 4: out.path = 2; break;
        case 2: out.path = 3; break;
        default: out.path = 0; break;
        }
    }
    // One bit per effect: shadows 1, reflections 2, ambient occlusion 4; shadows with occlusion
    // gives 5.
    out.effects = (settings.shadows ? 1u : 0u) | (settings.reflections ? 2u : 0u) |
                  (settings.ambientOcclusion ? 4u : 0u);
    out.boxCount = boxCount;
    out.quality = settings.quality;
    for (int i = 0; i < 3; ++i) out.cameraPosition[i] = cameraPosition[i];
    const RayTracingQualityPreset preset = rayTracingQualityPreset(settings.quality);
    out.rayDistance = preset.rayDistance;
    out.occlusionDistance = preset.occlusionDistance;
    // Occlusion distance as a share of ray distance, e.g. 2 over 8 gives 0.25.
    out.occlusionScale = preset.occlusionDistance / preset.rayDistance;
    out.sampleCount = static_cast<float>(preset.occlusionSamples);
    out.detail = preset.detail ? 1.0f : 0.0f;
    return out;
}

// Each text helper only turns the name of its value into a std::string.
std::string rayTracingModeText(std::uint8_t mode) { return rayTracingModeName(mode); }
std::string rayTracingQualityText(std::uint8_t quality) { return rayTracingQualityName(quality); }
std::string upscalerText(std::uint8_t backend) { return upscalerName(backend); }
std::string upscalerQualityText(std::uint8_t quality) { return upscalerQualityName(quality); }

} // namespace halvek::renderhooks
