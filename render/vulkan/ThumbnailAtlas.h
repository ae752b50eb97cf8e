// The backend's thumbnail pool on the GPU: pages of kPageCells x kPageCells
// places of kThumbnailSide texels each, one RGBA8 sRGB image per page, made
// when a place on it is first written, each with one descriptor set of the
// UI's texture layout from a descriptor pool of its own. The scene's texture
// pool is never touched, and a place can be written again at any time.
#pragma once

#include <array>
#include <cstdint>

#include <vulkan/vulkan.h>

#include "engine/assets/MeshData.h"
#include "render/api/ThumbnailPool.h"
#include "render/vulkan/HostBuffer.h"

namespace halvek {

class VulkanDevice;

class ThumbnailAtlas {
public:
    static constexpr std::uint32_t kPageCells = 8; // places per page side
    static constexpr std::uint32_t kPageSide = kPageCells * kThumbnailSide;
    static constexpr std::uint32_t kPages = (kThumbnailSlots + kPageCells * kPageCells - 1) / (kPageCells * kPageCells);

    // Copies the picture into its place and waits for the copy; `layout` is
    // the texture set layout the UI draws with. False when the picture or
    // the place is invalid or a Vulkan call failed (the place then shows what
    // it showed before, or nothing).
    bool write(const VulkanDevice& device, VkDescriptorSetLayout layout, std::uint32_t slot,
               const TextureData& picture);
    ThumbnailImage image(std::uint32_t slot) const;
    // Pages made so far (each kPageSide x kPageSide x 4 bytes on the GPU).
    std::uint32_t pagesMade() const;
    // Frees everything; the device must be idle.
    void destroy(const VulkanDevice& device);

private:
    struct Page {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
    };
    struct Picture {
        std::uint32_t width = 0;  // 0: never written
        std::uint32_t height = 0;
    };

    bool makePage(const VulkanDevice& device, VkDescriptorSetLayout layout, Page& page);
    bool makeShared(const VulkanDevice& device);

    std::array<Page, kPages> pages_{};
    std::array<Picture, kThumbnailSlots> pictures_{};
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkSampler sampler_ = VK_NULL_HANDLE;
    HostBuffer staging_; // one picture's texels
};

} // namespace halvek
