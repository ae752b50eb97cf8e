// One layout change of a single-level colour image, recorded as a pipeline
// barrier: the frame's blit, the upscaler's output and the worker's copies
// all move their images this way.
#pragma once

#include <vulkan/vulkan.h>

namespace halvek {

void colourImageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                        VkPipelineStageFlags dstStage);

} // namespace halvek
