// A primary command buffer for work that is recorded, submitted once and
// waited for: uploads and copies outside the frame.
#pragma once

#include <vulkan/vulkan.h>

namespace halvek {

// Allocates a primary command buffer from `pool` and begins it for one
// submission. On failure nothing stays allocated and `cb` is null.
bool beginOneTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer& cb);

} // namespace halvek
