// The scene pass's draws: the frame's batches as indexed mesh draws, indirect
// groups of built-in shapes or direct draws, with the material's push
// constants, a cache of the texture sets bound last and the frame's draw
// counters.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/prepare/PreparedRenderFrame.h"
#include "render/vulkan/FrameRecords.h"

namespace halvek {

class VulkanDevice;
class VulkanFrameRing;
class VulkanResources;

// Draw-call counters of the last recorded frame (indexed, direct, indirect).
struct SceneDrawStats {
    std::uint32_t indexedDraws = 0;
    std::uint32_t directDraws = 0;
    std::uint32_t indirectDraws = 0;
    std::uint32_t descriptorBinds = 0;
    double prepareMicros = 0.0;  // frame preparation on the CPU
    double recordMicros = 0.0;   // uploads and command recording on the CPU
};

class ScenePass {
public:
    // Records the draws into a begun scene pass, whose instance records are
    // already in the frame slot: the scene set, then the batches (a null
    // frame draws the standalone box). False when a per-frame buffer cannot
    // grow.
    bool recordDraws(VkCommandBuffer commandBuffer, const RenderFrame* frame, const PreparedRenderFrame& prepared,
                     const VulkanDevice& device, VulkanFrameRing& frames, const VulkanResources& resources,
                     VkPipelineLayout layout, double prepareMicros);
    void setRecordMicros(double micros) { stats_.recordMicros = micros; }
    const SceneDrawStats& stats() const { return stats_; }

private:
    void bindDescriptorSets(VkCommandBuffer commandBuffer, const VulkanResources& resources, VkPipelineLayout layout,
                            const DrawItem& item, bool useCache);

    SceneDrawStats stats_;
    // Descriptor sets bound last in the frame being recorded.
    VkDescriptorSet boundSet0_ = VK_NULL_HANDLE;
    VkDescriptorSet boundSet2_ = VK_NULL_HANDLE;
    VkDescriptorSet boundSet3_ = VK_NULL_HANDLE;
};

} // namespace halvek
