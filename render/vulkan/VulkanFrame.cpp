// One frame's draw through the backend's parts: preparation, the split with
// the second GPU, render scale, acquire, per-frame uploads, the scene pass,
// the upscale or blit up to the window, the worker's half, the UI pass,
// submit and present.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "engine/jobs/JobSystem.h"
#include "platform/window/PlatformWindow.h"
#include "render/multigpu/SplitFrame.h"
#include "render/prepare/RenderOptimizer.h"
#include "render/vulkan/GpuWaits.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/ItemListRelease.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {

bool VulkanContext::beginFrame() {
    if (imageTakenAhead_) return true;
    const VkDevice device = gpu_.device();
    // A split frame keeps its own order: its worker draws beside this thread.
    if (!initialized_ || device == VK_NULL_HANDLE || split_.isWorker() || split_.splitting()) return false;
    int windowWidth = 0;
    int windowHeight = 0;
    platform::windowSizeInPixels(gpu_.window(), windowWidth, windowHeight);
    // A window to rebuild for is left to drawFrame(), which does that first.
    if (windowWidth < 1 || windowHeight < 1 || swapchain_.windowSizeChanged(windowWidth, windowHeight) ||
        !swapchain_.exists())
        return false;
    if (!frames_.waitForSlot(device)) return false;
    std::uint32_t imageIndex = 0;
    const VkResult acquired = swapchain_.acquire(device, frames_.imageAvailable(), imageIndex);
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
    imageTakenAhead_ = imageIndex;
    return true;
}

void VulkanContext::dropImageTakenAhead() {
    if (!imageTakenAhead_) return;
    imageTakenAhead_.reset();
    const VkSemaphore taken = frames_.imageAvailable();
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &taken;
    submit.pWaitDstStageMask = &stage;
    // A lost device leaves nothing to wait for either.
    (void)vkQueueSubmit(gpu_.graphicsQueue(), 1, &submit, VK_NULL_HANDLE);
    waitForDeviceIdleWatched(gpu_.device());
}

bool VulkanContext::drawFrame(const RenderFrame* frame) {
    const VkDevice device = gpu_.device();
    if (!initialized_ || device == VK_NULL_HANDLE) return false;
    // What a mesh that just went in reserved for the driver is the heap's
    // now: this frame may be the first to draw it.
    resources_.handOverDriverMemory();

    // Multi-GPU step 1: the Auto policy moves on the last primary GPU time.
    split_.runAutoPolicy(frames_.lastGpuMs(), config_.frameRateLimit);

    // Step 2: the split. The worker GPU draws the right columns in a job on
    // the process-wide pool while this thread draws the left ones. Whatever
    // way this draw ends, the job is waited for: no job outlives its frame.
    RenderFrame primaryHalf;
    struct SplitGuard {
        VulkanSplitFrame& split;
        std::future<bool> job;
        ~SplitGuard() {
            if (job.valid()) job.wait();
            split.setSlice(0, 0);
        }
    } splitJob{split_, {}};
    SplitWidths halves{};
    if (frame && split_.splitting() && swapchain_.extent().width >= 2) {
        const std::uint32_t width = swapchain_.extent().width;
        halves = splitWidths(width, split_.primaryShare());
        primaryHalf = *frame;
        filterDrawsForSlice(primaryHalf, width, 0, static_cast<std::int32_t>(halves.left));
        auto workerHalf = std::make_shared<RenderFrame>(*frame);
        filterDrawsForSlice(*workerHalf, width, static_cast<std::int32_t>(halves.left),
                            static_cast<std::int32_t>(halves.right));
        VulkanContext* worker = split_.worker();
        const std::uint32_t left = halves.left;
        const std::uint32_t right = halves.right;
        const std::uint32_t slotIndex = frames_.index();
        splitJob.job = JobSystem::instance().submit([worker, workerHalf, left, right, slotIndex] {
            return worker->drawWorkerHalf(*workerHalf, left, right, slotIndex);
        });
        frame = &primaryHalf;
        // Each GPU draws its columns of the whole view: full viewport, the
        // scene pass cut to the half by the scissor.
        split_.setSlice(0, halves.left);
    }
    // A worker drawing a half: no acquire, no blit, no UI pass, no present.
    const bool workerHalf = split_.drawingHalf();

    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    const auto prepareStart = Clock::now();
    PreparedRenderFrame prepared;
    // However the draw ends, the long candidate and drawn lists are let go on
    // a worker: destroying them item by item here would cost this thread a
    // read of each whole list.
    struct ReleaseCandidates {
        PreparedRenderFrame& prepared;
        ~ReleaseCandidates() {
            releaseItemListOnWorker(prepared.allItems);
            releaseItemListOnWorker(prepared.frame.drawItems);
        }
    } releaseCandidates{prepared};
    if (frame) prepared = optimizer_->prepare(*frame);
    const double prepareMicros = micros(prepareStart);

    // The image beginFrame() took is drawn into; the window was looked at then.
    const bool takenAhead = imageTakenAhead_.has_value() && !workerHalf;
    if (!workerHalf && !takenAhead) {
        int windowWidth = 0;
        int windowHeight = 0;
        platform::windowSizeInPixels(gpu_.window(), windowWidth, windowHeight);
        if (windowWidth < 1 || windowHeight < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            return true;
        }

        // Some drivers keep presenting to a resized window without reporting an
        // out-of-date swapchain; a changed window size rebuilds it all the same.
        if (!split_.isWorker() && swapchain_.windowSizeChanged(windowWidth, windowHeight)) {
            if (!recreateSwapchain()) return false;
        }
        // A failed rebuild (a display setting, an earlier frame) leaves no
        // swapchain; the frame fails instead of acquiring from nothing.
        if (!swapchain_.exists()) return false;
    }

    if (!takenAhead && !frames_.waitForSlot(device)) return false;
    const float gpuMs = frames_.lastGpuMs();

    // Render scale.
    float scale = 1.0f;
    if (frame) {
        if (frame->targetFrameMs > 0.0f) dynamicResolution_.targetMs = frame->targetFrameMs;
        if (frame->dynamicResolution && gpuMs > 0.0f) {
            scale = dynamicResolution_.update(gpuMs);
        } else {
            scale = std::clamp(frame->renderScale, 0.5f, 1.0f);
        }
    }
    const bool upscalerActive = upscaler_.active();
    if (upscalerActive) scale = std::min(scale, 1.0f / std::max(1.0f, upscaler_.ratio()));
    if (gpu_.linkedSplitFrame() || split_.fullScale()) scale = 1.0f;

    const VkExtent2D swapchainExtent = swapchain_.extent();
    const PixelExtent swapExtent{swapchainExtent.width, swapchainExtent.height};
    const bool scaled = workerHalf || renderIsScaled(frame != nullptr, upscalerActive, scale);
    const PixelExtent renderExtent = renderExtentFor(swapExtent, scale, scaled);

    // Camera values for the upscaler and sub-pixel jitter.
    if (frame) history_.beginFrame(*frame, upscalerActive, renderExtent);

    std::uint32_t imageIndex = 0;
    if (workerHalf) {
        if (swapchain_.imageCount() == 0) return false;
        imageIndex = frames_.index() % static_cast<std::uint32_t>(swapchain_.imageCount());
    } else if (takenAhead) {
        imageIndex = *imageTakenAhead_;
        imageTakenAhead_.reset();
    } else {
        const VkResult acquired = swapchain_.acquire(device, frames_.imageAvailable(), imageIndex);
        if (acquired == VK_ERROR_OUT_OF_DATE_KHR) return recreateSwapchain();
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
    }

    const auto recordStart = Clock::now();
    if (!frames_.beginCommands(device)) return false;
    VkCommandBuffer cb = frames_.commandBuffer();

    // Scene data. A standalone frame without a RenderFrame still gets a valid
    // (empty) scene set, because the material shaders always read set 1.
    if (!frame) {
        prepared.lightGrid.tilesX = prepared.lightGrid.tilesY = prepared.lightGrid.slices = 0;
    }
    std::vector<RtBoxRecord> boxes = renderhooks::buildRtBoxes(prepared, rayTracing_.status());
    const RayTracingConstants rtConstants =
        renderhooks::rayTracingConstants(rayTracing_.settings(), rayTracing_.status(), prepared.frame.cameraPosition,
                                         static_cast<std::uint32_t>(boxes.size()));
    if (boxes.empty()) boxes.push_back(RtBoxRecord{});
    if (!frames_.uploadSceneData(gpu_, prepared, renderExtent, history_.sceneHistory(prepared.frame.viewProjection),
                                 rtConstants, boxes)) {
        vkEndCommandBuffer(cb);
        return false;
    }
    if (frame && !rayTracing_.upload(gpu_, prepared, cb, frames_.index(), frames_.sceneSet())) {
        vkEndCommandBuffer(cb);
        return false;
    }

    // Scene pass.
    VkClearValue clears[3]{};
    const glm::vec4 clearColor = frame ? frame->clearColor : glm::vec4(0.012f, 0.018f, 0.025f, 1.0f);
    clears[0].color = {{clearColor.r, clearColor.g, clearColor.b, clearColor.a}};
    clears[1].color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    clears[2].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    passInfo.renderPass = swapchain_.scenePass(scaled);
    passInfo.framebuffer = swapchain_.sceneFramebuffer(scaled, imageIndex);
    passInfo.renderArea = {{0, 0}, {renderExtent.width, renderExtent.height}};
    passInfo.clearValueCount = 3;
    passInfo.pClearValues = clears;
    std::vector<VkRect2D> deviceAreas;
    VkDeviceGroupRenderPassBeginInfo groupPass{};
    groupPass.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
    const bool linked = gpu_.linkedSplitFrame();
    if (linked) {
        const auto n = static_cast<std::uint32_t>(gpu_.groupSize());
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto x = static_cast<std::int32_t>(static_cast<std::uint64_t>(i) * renderExtent.width / n);
            const auto next = static_cast<std::int32_t>(static_cast<std::uint64_t>(i + 1) * renderExtent.width / n);
            deviceAreas.push_back({{x, 0}, {static_cast<std::uint32_t>(std::max(1, next - x)), renderExtent.height}});
        }
        groupPass.deviceMask = gpu_.deviceMask();
        groupPass.deviceRenderAreaCount = n;
        groupPass.pDeviceRenderAreas = deviceAreas.data();
        passInfo.pNext = &groupPass;
    }
    vkCmdBeginRenderPass(cb, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines_.material());

    const PixelRect rect = frame ? sceneViewport(frame->viewport, swapExtent, renderExtent)
                                 : PixelRect{0, 0, renderExtent.width, renderExtent.height};
    const VkViewport viewport{static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                              static_cast<float>(rect.height), 0.0f, 1.0f};
    VkRect2D scissor{{rect.x, rect.y}, {rect.width, rect.height}};
    if (split_.sliceWidth() > 0) {
        const std::int64_t sliceX = split_.sliceX();
        const std::int64_t from = std::max<std::int64_t>(rect.x, sliceX);
        const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(rect.x) + rect.width,
                                                       sliceX + split_.sliceWidth());
        scissor.offset.x = static_cast<std::int32_t>(std::min(from, to));
        scissor.extent.width = static_cast<std::uint32_t>(std::max<std::int64_t>(0, to - from));
    }
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);

    // The instance records go straight into the slot's mapped buffer (the
    // single default record when there are none), a long list in stretches
    // on the process pool, whose workers are free while the frame records;
    // not while a half of a split frame runs on that pool.
    const std::size_t instanceCount = frame ? instanceRecordCount(prepared.batches) : 0;
    InstanceRecord* instances = frames_.instanceRecords(gpu_, std::max<std::size_t>(instanceCount, 1));
    if (!instances) {
        vkCmdEndRenderPass(cb);
        vkEndCommandBuffer(cb);
        return false;
    }
    if (instanceCount > 0) {
        renderhooks::packInstances(prepared, rayTracing_.settings(), rayTracing_.status(), instances,
                                   frame->parallelPrepare && !workerHalf && !splitJob.job.valid()
                                       ? &JobSystem::instance()
                                       : nullptr);
    } else {
        *instances = defaultInstanceRecord();
    }
    if (!scenePass_.recordDraws(cb, frame, prepared, gpu_, frames_, resources_, pipelines_.layout(), prepareMicros)) {
        vkCmdEndRenderPass(cb);
        vkEndCommandBuffer(cb);
        return false;
    }
    vkCmdEndRenderPass(cb);

    // Scaled rendering: upscale through the plugin or blit the off-screen image.
    if (scaled && !workerHalf) {
        VkImage source = swapchain_.offscreenImage(imageIndex);
        VkExtent2D sourceExtent{renderExtent.width, renderExtent.height};
        bool upscaled = false;
        if (upscalerActive &&
            upscaler_.dispatch(cb, imageIndex, swapchain_, history_.upscalerInputs(renderExtent))) {
            source = upscaler_.outputImage(imageIndex);
            sourceExtent = swapchainExtent;
            upscaled = source != VK_NULL_HANDLE;
        }
        if (!upscaled) {
            source = swapchain_.offscreenImage(imageIndex);
            sourceExtent = {renderExtent.width, renderExtent.height};
            colourImageBarrier(cb, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                               VK_ACCESS_TRANSFER_READ_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT);
        }
        VkImage target = swapchain_.image(imageIndex);
        colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {static_cast<std::int32_t>(sourceExtent.width),
                              static_cast<std::int32_t>(sourceExtent.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {static_cast<std::int32_t>(swapchainExtent.width),
                              static_cast<std::int32_t>(swapchainExtent.height), 1};
        vkCmdBlitImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                       &blit, VK_FILTER_LINEAR);
        colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }

    // Composition, step 3: the worker copies its half out for the host.
    if (workerHalf && !split_.copyHalfToReadback(gpu_, cb, swapchain_, imageIndex)) {
        vkEndCommandBuffer(cb);
        return false;
    }
    // Step 5: the primary waits for the worker's half and copies it in; any
    // failure there leaves the primary alone for good (step 6).
    if (splitJob.job.valid()) {
        bool composed = splitJob.job.get();
        if (composed) {
            const std::vector<std::uint8_t>& bytes = split_.worker()->split_.readbackBytes();
            const std::uint32_t height = swapchainExtent.height;
            composed = bytes.size() >= static_cast<std::size_t>(height) * halves.right * 4 &&
                       split_.compositeHalfFromStaging(gpu_, cb, swapchain_, imageIndex, frames_.index(), bytes,
                                                       halves.left, halves.right, height);
        }
        if (!composed) split_.failOver();
    }

    // UI pass.
    if (!workerHalf) ui_.record(cb, imageIndex, swapchainExtent, frames_.index(), linked ? &gpu_.deviceMask() : nullptr);

    frames_.writeEndTimestamp();
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) return false;
    scenePass_.setRecordMicros(micros(recordStart));

    const VkPipelineStageFlags waitStage =
        scaled ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (!frames_.submit(gpu_.graphicsQueue(), waitStage, !workerHalf, linked ? &gpu_.deviceMask() : nullptr)) {
        return false;
    }

    // Step 7: the worker waits for its half and keeps a CPU copy of it.
    if (workerHalf) {
        if (!frames_.waitForSubmission(device)) return false;
        split_.keepReadback();
        finishFrame(frame);
        return true;
    }

    const VkResult presented = swapchain_.present(gpu_.presentQueue(), frames_.renderFinished(), imageIndex,
                                                  linked ? &gpu_.deviceMask() : nullptr);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
        if (!recreateSwapchain()) return false;
    } else if (presented != VK_SUCCESS) {
        return false;
    }

    finishFrame(frame);
    return true;
}

void VulkanContext::finishFrame(const RenderFrame* frame) {
    if (frame) history_.finishFrame(*frame);
    frames_.advance();
}

bool VulkanContext::drawWorkerHalf(const RenderFrame& frame, std::uint32_t left, std::uint32_t right,
                                   std::uint32_t slotIndex) {
    if (!split_.isWorker() || !initialized_) return false;
    split_.beginHalf(left, right, slotIndex);
    const bool drawn = drawFrame(&frame);
    split_.endHalf();
    return drawn;
}

} // namespace halvek
