// Layout changes of colour images.
#include "render/vulkan/ImageBarrier.h"

namespace halvek {

// Records one image barrier over mip levels 0 to `levels`-1 of array layer 0 only, with no
// dependency flags and no memory or buffer barriers; both queue family indices are ignored, so
// ownership never moves between families.
void colourImageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                        VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                        VkPipelineStageFlags dstStage, std::uint32_t levels) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, levels, 0, 1};
    vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void recordStagedImageCopy(VkCommandBuffer cb, VkBuffer staging, VkImage image, std::uint32_t levels,
                           std::uint32_t regionCount, const VkBufferImageCopy* regions) {
    // A single piece that is both first and last, so one command buffer holds the move to
    // transfer-destination, the copies and the move to shader-read.
    recordStagedImagePiece(cb, staging, image, levels, regionCount, regions, true, true);
}

void recordStagedImagePiece(VkCommandBuffer cb, VkBuffer staging, VkImage image, std::uint32_t levels,
                            std::uint32_t regionCount, const VkBufferImageCopy* regions, bool first, bool last) {
    if (first) {
        // Coming from UNDEFINED discards whatever the image held, so only the first piece may do
        // it; a later piece passed `first` would throw away pixels already copied. Nothing earlier
        // has to finish, hence access 0 and top of pipe.
        colourImageBarrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, levels);
    }
    // The copies rely on the image being in transfer-destination layout, which the first piece set
    // and no later piece changes.
    vkCmdCopyBufferToImage(cb, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, regionCount, regions);
    // Earlier pieces' copies were submitted before this barrier on the same
    // queue, so it covers their writes as well.
    if (last) {
        // Makes the transfer writes visible to fragment shader reads and leaves the levels in
        // shader-read layout.
        colourImageBarrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, levels);
    }
}

} // namespace halvek
