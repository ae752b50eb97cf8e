// Reading a texture's mip level back from the GPU, packed as it was uploaded.
#include <algorithm>
#include <cstring>

#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/OneTimeCommands.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanResources.h"

namespace halvek {

bool VulkanResources::readTextureLevel(const VulkanDevice& device, std::uint32_t handle, std::uint32_t level,
                                       std::vector<std::uint8_t>& bytes) const {
    // Cleared first, so every false return leaves `bytes` empty.
    bytes.clear();
    // Handles are 1-based: 0 and anything past the texture count are rejected before indexing.
    if (device.device() == VK_NULL_HANDLE || handle == 0 || handle > textures_.size()) return false;
    const Texture& texture = textures_[handle - 1];
    if (texture.image == VK_NULL_HANDLE || level >= texture.mipLevels) return false;
    // Mip sizes halve per level but never drop below 1. For example, width 100 at level 3 gives
    // 12, and width 1 at level 5 gives 0, which is raised to 1.
    const std::uint32_t width = std::max(texture.width >> level, 1u);
    const std::uint32_t height = std::max(texture.height >> level, 1u);
    // Uncompressed levels are read as 4 bytes per texel.
    VkDeviceSize size = static_cast<VkDeviceSize>(width) * height * 4u;
    if (texture.blockCompressed) {
        const VkDeviceSize blockBytes =
            texture.format == static_cast<std::uint32_t>(VK_FORMAT_BC1_RGBA_SRGB_BLOCK) ? 8u : 16u;
        // Block formats are counted in whole 4x4 blocks. For example, a 10x6 BC1 level is 3 x 2
        // blocks x 8 bytes = 48; any other block format uses 16 bytes per block.
        size = static_cast<VkDeviceSize>((width + 3) / 4) * ((height + 3) / 4) * blockBytes;
    }

    HostBuffer readback;
    if (!device.growHostBuffer(readback, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!beginOneTimeCommands(device.device(), device.commandPool(), cb)) {
        device.destroyHostBuffer(readback);
        return false;
    }
    // The texture is assumed to be in the shader-read layout. It moves to transfer-source for the
    // copy and back afterwards, using the texture's full mip count.
    colourImageBarrier(cb, texture.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, texture.mipLevels);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cb, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    // Makes the transfer writes visible to host reads of the mapped buffer.
    VkMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0,
                         nullptr);
    colourImageBarrier(cb, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, texture.mipLevels);
    // The mapped memory is read right after submitOnce returns true, so that call must have
    // finished the GPU work by then.
    const bool done = vkEndCommandBuffer(cb) == VK_SUCCESS && device.submitOnce(cb);
    // The command buffer is freed whether or not the submit worked.
    vkFreeCommandBuffers(device.device(), device.commandPool(), 1, &cb);
    if (done) {
        const auto* mapped = static_cast<const std::uint8_t*>(readback.mapped);
        bytes.assign(mapped, mapped + size);
    }
    // The staging buffer is released on both paths, after its contents have been copied out.
    device.destroyHostBuffer(readback);
    return done;
}

} // namespace halvek
