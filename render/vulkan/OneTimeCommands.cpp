// A primary command buffer begun for one submission.
#include "render/vulkan/OneTimeCommands.h"

namespace halvek {

bool beginOneTimeCommands(VkDevice device, VkCommandPool pool, VkCommandBuffer& cb) {
    // Cleared first so every failure path hands back a null buffer, even when allocation partly
    // wrote it.
    cb = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &alloc, &cb) != VK_SUCCESS) {
        cb = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Marked for one submission: the buffer is recorded once and not submitted again.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) {
        // Begin failed after allocation, so the buffer goes back to the pool and nothing stays
        // allocated.
        vkFreeCommandBuffers(device, pool, 1, &cb);
        cb = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

} // namespace halvek
