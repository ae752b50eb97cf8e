// The frames in flight: per slot the command buffers, fence and semaphores,
// the host buffers the frame's instances, indirect commands and scene data go
// through, and the scene descriptor set; the GPU timestamps of each slot and
// the ring's position.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.h>

#include "render/prepare/PreparedRenderFrame.h"
#include "render/vulkan/FrameRecords.h"
#include "render/vulkan/HostBuffer.h"

namespace halvek {

class VulkanDevice;

inline constexpr std::uint32_t kFramesInFlight = 2;

// What the scene constants take from the frames before this one.
struct SceneHistory {
    glm::mat4 previousViewProjection{1.0f};
    float clipJitter[2] = {0.0f, 0.0f};
    float pixelJitter[2] = {0.0f, 0.0f};
};

class VulkanFrameRing {
public:
    // Start-up, in the backend's order.
    bool createCommandBuffers(const VulkanDevice& device);
    void createTimestamps(const VulkanDevice& device);
    // The scene set layout (binding 7 holds the top-level acceleration
    // structure on the hardware ray-tracing road) and one set per slot.
    bool createSceneSets(const VulkanDevice& device, bool hardwareRayTracing);
    bool createSyncObjects(const VulkanDevice& device);
    void destroy(const VulkanDevice& device);

    VkDescriptorSetLayout sceneLayout() const { return sceneLayout_; }
    std::uint32_t index() const { return current_; }
    float lastGpuMs() const { return gpuMs_; }
    // The current slot's objects.
    VkCommandBuffer commandBuffer() const { return slots_[current_].commandBuffer; }
    VkSemaphore imageAvailable() const { return slots_[current_].imageAvailable; }
    VkSemaphore renderFinished() const { return slots_[current_].renderFinished; }
    VkDescriptorSet sceneSet() const { return slots_[current_].scene.descriptorSet; }
    VkBuffer instanceBuffer() const { return slots_[current_].instances.buffer; }
    VkBuffer indirectBuffer() const { return slots_[current_].indirect.buffer; }

    // Waits for the current slot's last submission (at most gpuWaitGiveUp(),
    // watched) and reads its GPU time.
    bool waitForSlot(VkDevice device);
    // Resets the slot's fence and command buffer and begins it with the first timestamp.
    bool beginCommands(VkDevice device);
    void writeEndTimestamp();
    // Submits the slot's command buffer under its fence; with `presenting` it
    // waits for the acquired image at `waitStage` and signals the slot's
    // render-finished semaphore (on every GPU of a linked group when
    // `deviceMask` is given).
    bool submit(VkQueue queue, VkPipelineStageFlags waitStage, bool presenting, const std::uint32_t* deviceMask);
    // Waits for the slot's submission to finish.
    bool waitForSubmission(VkDevice device) const;
    // Timestamps of earlier frames no longer mean anything (a rebuilt swapchain).
    void forgetTimestamps();
    void advance() { current_ = (current_ + 1) % kFramesInFlight; }

    // The frame's lights, light grid, ray-tracing boxes, bones and constants
    // into the current slot's buffers and scene set.
    bool uploadSceneData(const VulkanDevice& device, const PreparedRenderFrame& prepared, PixelExtent renderExtent,
                         const SceneHistory& history, const RayTracingConstants& rtConstants,
                         const std::vector<RtBoxRecord>& boxes);
    // Room for `count` instance records in the current slot's instance
    // buffer (grown as needed), to be written in place; null when it could
    // not grow.
    InstanceRecord* instanceRecords(const VulkanDevice& device, std::size_t count);
    bool writeIndirect(const VulkanDevice& device, const std::vector<IndirectCommand>& commands);

private:
    struct SceneBuffers {
        HostBuffer lights, clusters, lightIndices, constants, boxes, rtConstants, bones;
        VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    };
    struct Slot {
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkCommandBuffer secondCommandBuffer = VK_NULL_HANDLE;
        VkFence inFlight = VK_NULL_HANDLE;
        VkSemaphore imageAvailable = VK_NULL_HANDLE;
        VkSemaphore renderFinished = VK_NULL_HANDLE;
        bool queriesWritten = false;
        HostBuffer instances;
        HostBuffer indirect;
        SceneBuffers scene;
    };

    std::array<Slot, kFramesInFlight> slots_{};
    std::uint32_t current_ = 0;
    VkQueryPool timestampPool_ = VK_NULL_HANDLE;
    float timestampPeriod_ = 1.0f;
    float gpuMs_ = 0.0f;
    VkDescriptorSetLayout sceneLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool scenePool_ = VK_NULL_HANDLE;
    // The test fence that never signals, and after how many slot waits it is used.
    VkFence stuckFence_ = VK_NULL_HANDLE;
    std::uint64_t stuckFenceAfter_ = 0;
    std::uint64_t slotWaits_ = 0;
};

} // namespace halvek
