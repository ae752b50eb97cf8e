// The thumbnail pages: made on first use, written one place at a time.
#include "render/vulkan/ThumbnailAtlas.h"

#include <cstring>
#include <iostream>

#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/OneTimeCommands.h"
#include "render/vulkan/VulkanDevice.h"

namespace halvek {

namespace {
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_SRGB; // texture format code 0
constexpr std::uint32_t kCellsPerPage = ThumbnailAtlas::kPageCells * ThumbnailAtlas::kPageCells;
// Staging size for the largest picture allowed: kThumbnailSide squared texels at 4 bytes each.
constexpr VkDeviceSize kPictureBytes = VkDeviceSize{kThumbnailSide} * kThumbnailSide * 4;

// Records into a one-time command buffer, submits it and waits for it.
template <typename Record> bool runOnce(const VulkanDevice& device, Record record) {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!beginOneTimeCommands(device.device(), device.commandPool(), cb)) return false;
    record(cb);
    // True only when both ending and submitting succeed; the command buffer is freed either way.
    const bool ok = vkEndCommandBuffer(cb) == VK_SUCCESS && device.submitOnce(cb);
    vkFreeCommandBuffers(device.device(), device.commandPool(), 1, &cb);
    return ok;
}
} // namespace

// Creates the descriptor pool, the sampler and the staging buffer. The first two are created only
// while still null, so a call after a partial failure retries only what is missing. The pool holds
// exactly kPages combined image-sampler sets, one per page.
bool ThumbnailAtlas::makeShared(const VulkanDevice& device) {
    if (pool_ == VK_NULL_HANDLE) {
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kPages};
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        info.maxSets = kPages;
        info.poolSizeCount = 1;
        info.pPoolSizes = &size;
        if (vkCreateDescriptorPool(device.device(), &info, nullptr, &pool_) != VK_SUCCESS) {
            pool_ = VK_NULL_HANDLE;
            return false;
        }
    }
    if (sampler_ == VK_NULL_HANDLE) {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        info.magFilter = VK_FILTER_LINEAR;
        info.minFilter = VK_FILTER_LINEAR;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        // Pages have a single mip level, so the sampler never reads past level 0.
        info.maxLod = 0.0f;
        if (vkCreateSampler(device.device(), &info, nullptr, &sampler_) != VK_SUCCESS) {
            sampler_ = VK_NULL_HANDLE;
            return false;
        }
    }
    return device.growHostBuffer(staging_, kPictureBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
}

// Builds into a local Page and copies it to `page` only on full success. After a failure the
// page's image stays null, and the next write to it retries. The descriptor set is the last step
// that can fail, so fail never has to free one.
bool ThumbnailAtlas::makePage(const VulkanDevice& device, VkDescriptorSetLayout layout, Page& page) {
    Page made;
    const auto fail = [&] {
        if (made.view) vkDestroyImageView(device.device(), made.view, nullptr);
        if (made.image) vkDestroyImage(device.device(), made.image, nullptr);
        if (made.memory) vkFreeMemory(device.device(), made.memory, nullptr);
        return false;
    };
    if (!device.createImage2D({kPageSide, kPageSide}, kFormat,
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, made.image, made.memory)) {
        return fail();
    }
    made.view = device.createView(made.image, kFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    if (made.view == VK_NULL_HANDLE) return fail();
    // Cleared once, so that a place never written reads as transparent and
    // the page is in the layout every later write starts from.
    const bool cleared = runOnce(device, [&](VkCommandBuffer cb) {
        // Moving from the undefined layout discards the fresh image's contents before the clear.
        colourImageBarrier(cb, made.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
        const VkClearColorValue transparent{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cb, made.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &transparent, 1, &range);
        colourImageBarrier(cb, made.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
    if (!cleared) return fail();
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(device.device(), &alloc, &made.set) != VK_SUCCESS) {
        made.set = VK_NULL_HANDLE;
        return fail();
    }
    const VkDescriptorImageInfo imageInfo{sampler_, made.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = made.set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device.device(), 1, &write, 0, nullptr);
    page = made;
    return true;
}

bool ThumbnailAtlas::write(const VulkanDevice& device, VkDescriptorSetLayout layout, std::uint32_t slot,
                           const TextureData& picture) {
    // Only pictures of format code 0, with each side from 1 to kThumbnailSide, are accepted.
    if (device.device() == VK_NULL_HANDLE || layout == VK_NULL_HANDLE || slot >= kThumbnailSlots ||
        picture.format != 0 || picture.width < 1 || picture.height < 1 ||
        static_cast<std::uint32_t>(picture.width) > kThumbnailSide ||
        static_cast<std::uint32_t>(picture.height) > kThumbnailSide) {
        return false;
    }
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    const std::size_t bytes = std::size_t{width} * height * 4;
    // Rows are read tightly packed at width × 4 bytes; bytes beyond that are ignored.
    if (picture.pixels.size() < bytes) return false;
    if (!makeShared(device)) return false;
    // The slot picks page slot / kCellsPerPage and cell slot % kCellsPerPage. With 8 × 8 cells,
    // slot 70 is page 1, cell 6: column 6, row 0.
    Page& page = pages_[slot / kCellsPerPage];
    if (page.image == VK_NULL_HANDLE && !makePage(device, layout, page)) {
        std::cerr << "[Renderer] Thumbnail page could not be made\n";
        return false;
    }
    // One staging buffer serves every write. runOnce waits for each copy, so the previous
    // picture's copy has finished before these bytes are overwritten.
    std::memcpy(staging_.mapped, picture.pixels.data(), bytes);
    const std::uint32_t cell = slot % kCellsPerPage;
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // bufferRowLength and bufferImageHeight stay 0, which Vulkan reads as rows packed at the
    // copy's width.
    region.imageOffset = {static_cast<std::int32_t>(cell % kPageCells * kThumbnailSide),
                          static_cast<std::int32_t>(cell / kPageCells * kThumbnailSide), 0};
    region.imageExtent = {width, height, 1};
    // Frames submitted before this one may still read the page; the first
    // barrier waits for their fragment shaders, and the copy keeps the other
    // places as they are.
    const bool copied = runOnce(device, [&](VkCommandBuffer cb) {
        colourImageBarrier(cb, page.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        vkCmdCopyBufferToImage(cb, staging_.buffer, page.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        colourImageBarrier(cb, page.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    });
    if (!copied) return false;
    // The size is recorded only after a successful copy, so a failed write keeps the earlier
    // record.
    pictures_[slot] = Picture{width, height};
    return true;
}

// An empty image for an out-of-range slot or one never written. The UV rectangle covers the
// picture's own size, not the whole cell. Example: cell 9 starts at column 1, row 1, so x = y =
// kThumbnailSide.
ThumbnailImage ThumbnailAtlas::image(std::uint32_t slot) const {
    if (slot >= kThumbnailSlots || pictures_[slot].width == 0) return {};
    const Page& page = pages_[slot / kCellsPerPage];
    const std::uint32_t cell = slot % kCellsPerPage;
    const float x = static_cast<float>(cell % kPageCells * kThumbnailSide);
    const float y = static_cast<float>(cell / kPageCells * kThumbnailSide);
    // Half a texel in from each edge: linear filtering then never reaches
    // the texels of a neighbouring place.
    constexpr float side = static_cast<float>(kPageSide);
    ThumbnailImage out;
    // The page's descriptor set handle, passed as an integer id.
    out.textureId = reinterpret_cast<std::uint64_t>(page.set);
    out.u0 = (x + 0.5f) / side;
    out.v0 = (y + 0.5f) / side;
    out.u1 = (x + static_cast<float>(pictures_[slot].width) - 0.5f) / side;
    out.v1 = (y + static_cast<float>(pictures_[slot].height) - 0.5f) / side;
    return out;
}

std::uint32_t ThumbnailAtlas::pagesMade() const {
    std::uint32_t made = 0;
    for (const Page& page : pages_) made += page.image != VK_NULL_HANDLE ? 1 : 0;
    return made;
}

// Descriptor sets go with their pool, so only views, images and memory are freed per page. Every
// member is reset afterwards, so the atlas can be filled again. With a null device, only the
// members are reset.
void ThumbnailAtlas::destroy(const VulkanDevice& device) {
    const VkDevice vk = device.device();
    if (vk != VK_NULL_HANDLE) {
        for (Page& page : pages_) {
            if (page.view) vkDestroyImageView(vk, page.view, nullptr);
            if (page.image) vkDestroyImage(vk, page.image, nullptr);
            if (page.memory) vkFreeMemory(vk, page.memory, nullptr);
        }
        if (pool_) vkDestroyDescriptorPool(vk, pool_, nullptr);
        if (sampler_) vkDestroySampler(vk, sampler_, nullptr);
        device.destroyHostBuffer(staging_);
    }
    pages_ = {};
    pictures_ = {};
    pool_ = VK_NULL_HANDLE;
    sampler_ = VK_NULL_HANDLE;
    staging_ = HostBuffer{};
}

} // namespace halvek
