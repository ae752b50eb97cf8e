// The scene sampler's anisotropy for a device.
#include "render/vulkan/TextureFiltering.h"

#include <algorithm>

namespace halvek {

float sceneSamplerAnisotropy(bool featureEnabled, VkPhysicalDeviceType deviceType, float deviceLimit) {
    if (!featureEnabled || deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) return 1.0f;
    // Written so that a limit that is not a number turns the filtering off.
    if (!(deviceLimit > 1.0f)) return 1.0f;
    return std::min(deviceLimit, kMaxSceneAnisotropy);
}

} // namespace halvek
