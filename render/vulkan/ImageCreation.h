// How the renderer describes its 2D images and their views: one array layer,
// one sample, optimal tiling, owned by one queue family, starting undefined.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace halvek {

VkImageCreateInfo imageInfo2D(VkExtent2D extent, VkFormat format, std::uint32_t mipLevels, VkImageUsageFlags usage);

// A 2D view of the first `levels` mip levels with identity swizzles;
// VK_NULL_HANDLE when creation fails.
VkImageView createImageView2D(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                              std::uint32_t levels);

} // namespace halvek
