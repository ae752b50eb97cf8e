// The explicit second-GPU split frame: the worker's set-up as a hidden render
// context, the Auto engage/park policy, the columns each side draws, the
// host-staging copies that carry the worker's half into the primary's
// swapchain image, and failover.
#include "render/vulkan/VulkanSplitFrame.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "engine/jobs/JobSystem.h"
#include "render/multigpu/AutoPolicy.h"
#include "render/multigpu/CrossAdapterBridge.h"
#include "render/multigpu/SplitFrame.h"
#include "render/prepare/RenderOptimizer.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/VulkanContext.h"
#include "render/vulkan/VulkanDevice.h"
#include "render/vulkan/VulkanSwapchain.h"

namespace halvek {

namespace {
// Process-wide and read once by each setupWorker call; atomic so a test can set it from any
// thread.
std::atomic<bool> gSameGpuWorker{false};

// Only 8-bit four-channel RGBA or BGRA formats pass, matching the 4 bytes per pixel every copy
// below assumes.
bool stagingFormat(VkFormat format) {
    return format == VK_FORMAT_R8G8B8A8_UNORM || format == VK_FORMAT_R8G8B8A8_SRGB ||
           format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}
} // namespace

VulkanSplitFrame::VulkanSplitFrame() = default;
VulkanSplitFrame::~VulkanSplitFrame() = default;

void VulkanSplitFrame::allowSameGpuWorker(bool allow) { gSameGpuWorker.store(allow); }

void VulkanSplitFrame::configure(const RenderBackendConfig& config) {
    isWorker_ = config.gpuWorker;
    mode_ = config.multiGpuMode;
    // The share is clamped to 0.35 through 0.95, so 0.2 becomes 0.35.
    primaryShare_ = std::clamp(config.primaryShare, 0.35f, 0.95f);
}

void VulkanSplitFrame::start(const RenderBackendConfig& config, const VulkanDevice& device,
                             const VulkanSwapchain& swapchain, RenderOptimizer& optimizer) {
    // A worker is made only on a primary whose device has no linked split frame, in Auto or Always
    // mode; Auto starts parked until the policy engages, Always is engaged at once.
    if (!isWorker_ && !device.linkedSplitFrame() && (mode_ == MultiGpuMode::Auto || mode_ == MultiGpuMode::Always) &&
        setupWorker(config, device, swapchain, optimizer)) {
        autoMode_ = mode_ == MultiGpuMode::Auto;
        autoEngaged_ = !autoMode_;
        if (autoMode_) {
            status_ = "Explicit unlinked GPU worker ready / Auto standby until primary exceeds 70% frame budget";
        }
    }
}

void VulkanSplitFrame::stop(const VulkanDevice& device) {
    dropWorker(device);
    workerPresent_ = false;
    autoMode_ = false;
    autoEngaged_ = false;
    overBudgetFrames_ = 0;
    underBudgetFrames_ = 0;
}

void VulkanSplitFrame::dropWorker(const VulkanDevice& device) {
    // The worker (its bridge first), then the buffers of the split.
    bridgeActive_ = false;
    // The worker context is destroyed first; the device then waits idle so no submitted frame
    // still uses the buffers being destroyed.
    worker_.reset();
    if (device.device() != VK_NULL_HANDLE) {
        vkDeviceWaitIdle(device.device());
        device.destroyHostBuffer(readbackBuffer_);
        for (HostBuffer& buffer : stagingUpload_) device.destroyHostBuffer(buffer);
    }
    readbackBytes_.clear();
    readbackWidth_ = readbackHeight_ = 0;
}

bool VulkanSplitFrame::setupWorker(const RenderBackendConfig& config, const VulkanDevice& device,
                                   const VulkanSwapchain& swapchain, RenderOptimizer& optimizer) {
    // 1. At least two GPUs (one is enough when the test setting allows the
    //    primary's own GPU).
    const bool sameGpu = gSameGpuWorker.load();
    std::uint32_t count = 0;
    std::vector<VkPhysicalDevice> gpus;
    if (vkEnumeratePhysicalDevices(device.instance(), &count, nullptr) == VK_SUCCESS && count > 0) {
        gpus.resize(count);
        // The usual two-call enumeration; an error on the second call empties the list, while
        // VK_INCOMPLETE keeps the count it returns.
        if (vkEnumeratePhysicalDevices(device.instance(), &count, gpus.data()) < 0) count = 0;
        gpus.resize(count);
    }
    // One adapter is enough with the same-GPU flag, otherwise two.
    if (gpus.size() < (sameGpu ? 1u : 2u)) {
        status_ = "Single GPU / explicit unlinked requested but fewer than two Vulkan adapters found";
        return false;
    }

    // 2. The first other GPU of the same model that can present to our window.
    std::optional<std::uint32_t> chosen;
    // Stops at the first match; the primary's own adapter is skipped unless the flag allows it,
    // and vendor and device IDs must both equal the primary's.
    for (std::uint32_t i = 0; i < gpus.size() && !chosen; ++i) {
        if (gpus[i] == device.physical() && !sameGpu) continue;
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(gpus[i], &props);
        if (props.vendorID != device.properties().vendorID || props.deviceID != device.properties().deviceID) continue;
        const VulkanDevice::QueueFamilies families = device.findQueueFamilies(gpus[i]);
        if (!families.graphics || !families.present || !device.hasRequiredDeviceExtensions(gpus[i])) continue;
        const VulkanDevice::SwapchainSupport support = device.querySwapchainSupport(gpus[i]);
        if (support.formats.empty() || support.presentModes.empty()) continue;
        chosen = i;
    }
    if (!chosen) {
        status_ = "Single GPU / no matching unlinked secondary adapter";
        return false;
    }

    // 3. Each context gets half of the spare hardware threads.
    const std::uint64_t workers = workersPerContext(JobSystem::hardwareThreadCount());
    // The primary's optimizer and the worker context get the same thread count.
    optimizer.setWorkerCount(workers);

    // 4.-5. A hidden worker context on the chosen GPU.
    RenderBackendConfig workerConfig = config;
    workerConfig.title = "Halvek explicit GPU worker";
    workerConfig.workerThreads = workers;
    workerConfig.vsync = false;
    workerConfig.fullscreen = false;
    workerConfig.frameRateLimit = 0;
    workerConfig.multiGpuMode = MultiGpuMode::Off;
    workerConfig.forcedGpuIndex = static_cast<std::int32_t>(*chosen);
    workerConfig.hidden = true;
    workerConfig.gpuWorker = true;
    workerConfig.rayTracing.enabled = false;
    workerConfig.upscaling.enabled = false;
    auto worker = std::make_unique<VulkanContext>();
    // On failure the new context is freed with its unique_ptr and any existing worker stays as it
    // was.
    if (!worker->initialize(workerConfig)) {
        status_ = "Single GPU / secondary Vulkan worker initialization failed";
        return false;
    }

    // 6. Host staging copies bytes as they are: same format and size.
    if (worker->swapchainFormat() != swapchain.format() || worker->swapchainExtent().width != swapchain.extent().width ||
        worker->swapchainExtent().height != swapchain.extent().height || !stagingFormat(swapchain.format())) {
        std::cerr << "[MultiGPU] Explicit worker format/extent incompatible with host-staging compositor\n";
        return false;
    }

    // 7. The new context becomes the owned worker.
    dropWorker(device);
    worker_ = std::move(worker);

    // 8. The environment may move the split; only a finite number counts.
    if (const char* share = std::getenv("HALVEK_MGPU_PRIMARY_SHARE")) {
        primaryShare_ = primaryShareOverride(share, primaryShare_);
    }

    // 9.-10.
    const bool bridge = createCrossAdapterBridge();
    workerPresent_ = true;
    status_ = std::string(bridge ? "Explicit unlinked SFR direct VRAM bridge: "
                                         : "Explicit unlinked SFR host-staging fallback: ") +
                      device.gpuName() + " + " + worker_->gpuName() +
                      " / GPU0 left half + GPU1 right half / automatic single-GPU fallback";
    std::cout << "[MultiGPU] " << status_ << " / CPU workers " << optimizer.workerThreadCount() << "+"
              << worker_->workerThreadCount() << '\n';
    return true;
}

bool VulkanSplitFrame::createCrossAdapterBridge() {
    if (!worker_ || !worker_->initialized()) return false;
    // Every path returns false, so bridgeActive_ stays false and the host-staging copies are the
    // path in use.
    bridgeActive_ = false;
    // Without a DXGI factory the bridge fails quietly: host staging it is.
    if (!crossAdapterBridgeAvailable()) return false;
    return false;
}

void VulkanSplitFrame::runAutoPolicy(float gpuMs, std::uint32_t frameRateLimit) {
    if (isWorker_ || !workerPresent_ || !autoMode_) return;
    // The policy is rebuilt each frame from the stored counters and its results written back, so
    // these members carry its state between frames.
    MultiGpuAutoPolicy policy;
    policy.engaged = autoEngaged_;
    policy.overBudgetFrames = overBudgetFrames_;
    policy.underBudgetFrames = underBudgetFrames_;
    const AutoPolicyEvent event = policy.update(gpuMs, frameRateLimit);
    autoEngaged_ = policy.engaged;
    overBudgetFrames_ = policy.overBudgetFrames;
    underBudgetFrames_ = policy.underBudgetFrames;
    // Status and log change only on an engage or park event, not on every frame.
    if (event == AutoPolicyEvent::None) return;
    status_ = event == AutoPolicyEvent::Engaged ? kAutoEngagedStatus : kAutoParkedStatus;
    std::cout << autoPolicyLogLine(event, gpuMs) << '\n';
}

void VulkanSplitFrame::failOver() {
    // Only workerPresent_ is cleared: active(), splitting() and fullScale() turn false on the
    // primary, while worker_ stays owned until stop().
    workerPresent_ = false;
    status_ = "Explicit unlinked GPU worker lost; continuing on primary GPU";
    std::cerr << "[MultiGPU] Secondary worker/compositor failed; failover to primary GPU\n";
}

void VulkanSplitFrame::setSlice(std::uint32_t x, std::uint32_t width) {
    sliceX_ = x;
    sliceWidth_ = width;
}

// The half and the slice are set to the same columns, e.g. x 960 and width 960 on a 1920-wide
// view.
void VulkanSplitFrame::beginHalf(std::uint32_t x, std::uint32_t width, std::uint32_t slot) {
    halfX_ = x;
    halfWidth_ = width;
    bridgeSlot_ = slot;
    // The worker draws its columns of the whole view: the frame keeps its
    // full viewport and the scene pass is cut to the half by the scissor.
    sliceX_ = x;
    sliceWidth_ = width;
}

void VulkanSplitFrame::endHalf() {
    // Width 0 makes drawingHalf() false and lets the scene pass draw all columns again.
    halfWidth_ = 0;
    sliceX_ = sliceWidth_ = 0;
}

void VulkanSplitFrame::keepReadback() {
    // Must run after the GPU has finished the copy recorded by copyHalfToReadback, since it reads
    // the mapped memory directly; a 960x1080 half gives 4,147,200 bytes.
    readbackBytes_.resize(static_cast<std::size_t>(readbackWidth_) * readbackHeight_ * 4);
    std::memcpy(readbackBytes_.data(), readbackBuffer_.mapped, readbackBytes_.size());
}

bool VulkanSplitFrame::copyHalfToReadback(const VulkanDevice& device, VkCommandBuffer cb,
                                          const VulkanSwapchain& swapchain, std::uint32_t imageIndex) {
    const std::uint32_t x = halfX_;
    const std::uint32_t width = halfWidth_;
    const std::uint32_t height = swapchain.extent().height;
    // Reads the worker's offscreen image, not a presented one, and only on the worker side.
    if (!isWorker_ || imageIndex >= swapchain.offscreenCount() || width == 0 || height == 0) return false;
    // The worker's window keeps the size it was made with: a half that does
    // not fit its own extent is refused.
    if (static_cast<std::uint64_t>(x) + width > swapchain.extent().width || height > swapchain.extent().height) {
        return false;
    }
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 4;
    if (!device.growHostBuffer(readbackBuffer_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    const VkImage image = swapchain.offscreenImage(imageIndex);
    // The offscreen image is taken from shader-read layout to transfer source for the copy, then
    // put back afterwards for its later readers.
    colourImageBarrier(cb, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {static_cast<std::int32_t>(x), 0, 0};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readbackBuffer_.buffer, 1, &region);
    // Makes the transfer's writes visible to host reads once the command buffer completes.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = readbackBuffer_.buffer;
    toHost.size = bytes;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost, 0,
                         nullptr);
    colourImageBarrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // The size is recorded only on success, so keepReadback sizes its CPU copy to the last
    // recorded half.
    readbackWidth_ = width;
    readbackHeight_ = height;
    return true;
}

bool VulkanSplitFrame::compositeHalfFromStaging(const VulkanDevice& device, VkCommandBuffer cb,
                                                const VulkanSwapchain& swapchain, std::uint32_t imageIndex,
                                                std::uint32_t slot, const std::vector<std::uint8_t>& bytes,
                                                std::uint32_t x, std::uint32_t width, std::uint32_t height) {
    // Checked against the swapchain's image count, as the target here is a presented image.
    if (bytes.empty() || imageIndex >= swapchain.imageCount() || width == 0 || height == 0) return false;
    const VkDeviceSize size = static_cast<VkDeviceSize>(width) * height * 4;
    // Larger input is accepted; only the first width * height * 4 bytes are used, read as tightly
    // packed rows.
    if (bytes.size() < size) return false;
    if (static_cast<std::uint64_t>(x) + width > swapchain.extent().width || height > swapchain.extent().height) {
        return false;
    }
    // Each frame slot has its own upload buffer, so bytes for this frame do not overwrite those an
    // earlier frame may still be reading.
    HostBuffer& upload = stagingUpload_[slot];
    if (!device.growHostBuffer(upload, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
    std::memcpy(upload.mapped, bytes.data(), static_cast<std::size_t>(size));
    const VkImage target = swapchain.image(imageIndex);
    // The target leaves colour-attachment layout for the copy and returns to it, so later passes
    // can still draw over the composited half.
    colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {static_cast<std::int32_t>(x), 0, 0};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, upload.buffer, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT,
                       VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    return true;
}

} // namespace halvek
