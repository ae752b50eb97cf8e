// One host-visible, persistently mapped buffer that only grows (per-frame
// uploads, read-back and staging of the split frame).
#pragma once

#include <vulkan/vulkan.h>

namespace halvek {

struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkDeviceSize capacity = 0;
};

} // namespace halvek
