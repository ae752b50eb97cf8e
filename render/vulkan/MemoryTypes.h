// The choice of a device memory type for an allocation.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace halvek {

// The first memory type allowed by `typeBits` that has all of `properties`;
// false when there is none.
bool findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& memory, std::uint32_t typeBits,
                         VkMemoryPropertyFlags properties, std::uint32_t& index);

} // namespace halvek
