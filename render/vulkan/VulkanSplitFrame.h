// The explicit second-GPU split frame: on the primary the owned worker
// context, the Auto engage/park policy, the columns each GPU draws and the
// upload buffers that carry the worker's half into the swapchain image; on
// the worker the half being drawn and its read-back. Also the multi-GPU
// status text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "render/api/RenderBackendConfig.h"
#include "render/vulkan/HostBuffer.h"
#include "render/vulkan/VulkanFrameRing.h"

namespace halvek {

class RenderOptimizer;
class VulkanContext;
class VulkanDevice;
class VulkanSwapchain;

class VulkanSplitFrame {
public:
    VulkanSplitFrame();
    ~VulkanSplitFrame();
    VulkanSplitFrame(const VulkanSplitFrame&) = delete;
    VulkanSplitFrame& operator=(const VulkanSplitFrame&) = delete;

    // Test-only: lets the worker run on the primary's own GPU.
    static void allowSameGpuWorker(bool allow);

    void configure(const RenderBackendConfig& config);
    // The status the GPU choice left (before any worker).
    void setStatus(const std::string& status) { status_ = status; }
    // After a ready primary: an explicit worker when no linked group splits the frame.
    void start(const RenderBackendConfig& config, const VulkanDevice& device, const VulkanSwapchain& swapchain,
               RenderOptimizer& optimizer);
    // Drops the worker and the split's buffers; the policy starts over.
    void stop(const VulkanDevice& device);

    const std::string& status() const { return status_; }
    bool isWorker() const { return isWorker_; }
    bool workerPresent() const { return workerPresent_; }
    bool active() const { return workerPresent_ && (!autoMode_ || autoEngaged_); }
    bool autoEngaged() const { return autoEngaged_; }
    float primaryShare() const { return primaryShare_; }
    VulkanContext* worker() const { return worker_.get(); }
    // True on a primary that splits this frame with its worker.
    bool splitting() const { return active() && !isWorker_ && worker_; }
    // Either side of a split frame renders at full scale.
    bool fullScale() const { return workerPresent_ || isWorker_; }

    // One frame's primary GPU time moves the Auto engage/park policy.
    void runAutoPolicy(float gpuMs, std::uint32_t frameRateLimit);
    // The worker or the composition failed: the primary goes on alone for good.
    void failOver();

    // Columns the scene pass draws while a split frame is drawn (width 0: all).
    void setSlice(std::uint32_t x, std::uint32_t width);
    std::uint32_t sliceX() const { return sliceX_; }
    std::uint32_t sliceWidth() const { return sliceWidth_; }

    // Worker side: the half being drawn, its copy out and the CPU copy of it.
    void beginHalf(std::uint32_t x, std::uint32_t width, std::uint32_t slot);
    void endHalf();
    bool drawingHalf() const { return isWorker_ && halfWidth_ > 0; }
    bool copyHalfToReadback(const VulkanDevice& device, VkCommandBuffer commandBuffer,
                            const VulkanSwapchain& swapchain, std::uint32_t imageIndex);
    void keepReadback();
    const std::vector<std::uint8_t>& readbackBytes() const { return readbackBytes_; }

    // Primary side: the worker's half into the swapchain image through this frame slot's upload buffer.
    bool compositeHalfFromStaging(const VulkanDevice& device, VkCommandBuffer commandBuffer,
                                  const VulkanSwapchain& swapchain, std::uint32_t imageIndex, std::uint32_t slot,
                                  const std::vector<std::uint8_t>& bytes, std::uint32_t x, std::uint32_t width,
                                  std::uint32_t height);

private:
    bool setupWorker(const RenderBackendConfig& config, const VulkanDevice& device, const VulkanSwapchain& swapchain,
                     RenderOptimizer& optimizer);
    bool createCrossAdapterBridge();
    void dropWorker(const VulkanDevice& device);

    MultiGpuMode mode_ = MultiGpuMode::Auto;
    bool isWorker_ = false;
    bool workerPresent_ = false;
    bool autoMode_ = false;
    bool autoEngaged_ = false;
    std::uint32_t overBudgetFrames_ = 0;
    std::uint32_t underBudgetFrames_ = 0;
    float primaryShare_ = 0.5f;
    std::string status_ = "Single GPU";
    std::unique_ptr<VulkanContext> worker_;  // the owned worker context
    bool bridgeActive_ = false;              // no cross-adapter bridge on this platform
    std::uint32_t sliceX_ = 0;
    std::uint32_t sliceWidth_ = 0;
    // Worker side: the half being drawn (width 0: none), its bridge slot and
    // the last read-back half.
    std::uint32_t halfX_ = 0;
    std::uint32_t halfWidth_ = 0;
    std::uint32_t bridgeSlot_ = 0;
    std::uint32_t readbackWidth_ = 0;
    std::uint32_t readbackHeight_ = 0;
    std::vector<std::uint8_t> readbackBytes_;
    HostBuffer readbackBuffer_;
    // Primary side: one upload buffer per frame in flight, so a frame still on
    // the GPU never reads bytes the next frame is writing.
    std::array<HostBuffer, kFramesInFlight> stagingUpload_{};
};

} // namespace halvek
