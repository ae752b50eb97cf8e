// Layout changes of colour images, recorded as pipeline barriers: the
// frame's blit, the upscaler's output, the worker's copies and the copy of
// staged pixels into a sampled image all move their images this way.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace halvek {

// One layout change of the first `levels` mip levels of a colour image.
void colourImageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                        VkPipelineStageFlags dstStage, std::uint32_t levels = 1);

// Copies `regions` of `staging` into a freshly created image and leaves its
// `levels` mip levels ready for fragment shader reads.
void recordStagedImageCopy(VkCommandBuffer cb, VkBuffer staging, VkImage image, std::uint32_t levels,
                           std::uint32_t regionCount, const VkBufferImageCopy* regions);

// One of several submissions that together fill a freshly created image: the
// first moves its `levels` mip levels to transfer-destination before its
// copies, the last leaves them ready for fragment shader reads after its own.
void recordStagedImagePiece(VkCommandBuffer cb, VkBuffer staging, VkImage image, std::uint32_t levels,
                            std::uint32_t regionCount, const VkBufferImageCopy* regions, bool first, bool last);

} // namespace halvek
