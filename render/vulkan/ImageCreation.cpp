// How the renderer describes its 2D images and their views.
#include "render/vulkan/ImageCreation.h"

namespace halvek {

// Depth is fixed at 1 and only mip count and usage vary; the image starts UNDEFINED, so its first
// use must change its layout (recordStagedImagePiece with `first` does this).
VkImageCreateInfo imageInfo2D(VkExtent2D extent, VkFormat format, std::uint32_t mipLevels, VkImageUsageFlags usage) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = mipLevels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    // Exclusive sharing: work on another queue family would need an ownership transfer.
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

VkImageView createImageView2D(VkDevice device, VkImage image, VkFormat format, VkImageAspectFlags aspect,
                              std::uint32_t levels) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    info.subresourceRange = {aspect, 0, levels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    // The VkResult is dropped, so callers can't tell which error stopped creation, only that the
    // handle is null.
    if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

} // namespace halvek
