// A shader module made from SPIR-V words already read from a file.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace halvek {

// VK_NULL_HANDLE when the device refuses the code.
VkShaderModule createShaderModuleFromWords(VkDevice device, const std::vector<std::uint32_t>& words);

} // namespace halvek
