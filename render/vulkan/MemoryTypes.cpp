// The choice of a device memory type for an allocation.
#include "render/vulkan/MemoryTypes.h"

namespace halvek {

bool findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                         VkMemoryPropertyFlags properties, std::uint32_t& index) {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            index = i;
            return true;
        }
    }
    return false;
}

} // namespace halvek
