// The bare Vulkan instance probe of halvek-cli doctor.
#include "platform/vkprobe/GpuProbe.h"

#include <vulkan/vulkan.h>

#include <cstring>

namespace halvek {

GpuProbeResult probeVulkanGpus() {
    GpuProbeResult result;

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "halvek-cli doctor";
    app.applicationVersion = 0;
    app.pEngineName = nullptr;
    app.engineVersion = 0;
    // Requests Vulkan API version 1.1.
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);

    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;

    VkInstance instance = VK_NULL_HANDLE;
    const VkResult created = vkCreateInstance(&info, nullptr, &instance);
    // The raw VkResult is recorded, so a failed creation returns it with an empty name list.
    result.instanceResult = static_cast<std::int32_t>(created);
    if (created != VK_SUCCESS) return result;

    std::uint32_t count = 0;
    // The usual two-call pattern: first the count, then the handles.
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    if (count != 0) {
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        // The second call may fill fewer handles than the first counted, so the vector shrinks to
        // what was written.
        devices.resize(count);
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties props{};
            vkGetPhysicalDeviceProperties(device, &props);
            // strnlen bounds the name to its fixed array, so the string ends at the first NUL or
            // at the array's end.
            result.gpuNames.emplace_back(props.deviceName, strnlen(props.deviceName, sizeof props.deviceName));
        }
    }
    // The instance lives only for the probe. The names were copied into strings, so they outlive
    // it.
    vkDestroyInstance(instance, nullptr);
    return result;
}

} // namespace halvek
