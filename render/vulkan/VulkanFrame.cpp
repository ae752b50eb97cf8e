// One frame's draw: preparation, GPU timing, render scale, acquire, per-frame
// uploads, the scene pass with instanced and indirect draws, the blit up to
// the window, the UI pass, submit and present.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <glm/gtc/type_ptr.hpp>

#include "engine/jobs/JobSystem.h"
#include "platform/window/PlatformWindow.h"
#include "render/multigpu/SplitFrame.h"
#include "render/prepare/RenderOptimizer.h"
#include "render/resources/Halton.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/RenderHooks.h"

namespace halvek {

namespace {
template <typename T>
void copyInto(VulkanContext::HostBuffer& buffer, const std::vector<T>& data) {
    std::memcpy(buffer.mapped, data.data(), data.size() * sizeof(T));
}
} // namespace

VkBuffer VulkanContext::builtinGeometrySource(const RenderFrame* frame) const {
    if (frame && !frame->deviceLocalGeometry && geometryHost_ != VK_NULL_HANDLE) return geometryHost_;
    return geometryDevice_;
}

void VulkanContext::bindVertexBuffers(VkCommandBuffer cb, VkBuffer geometry, VkBuffer instances) {
    const VkBuffer buffers[2] = {geometry, instances};
    const VkDeviceSize offsets[2] = {0, 0};
    vkCmdBindVertexBuffers(cb, 0, 2, buffers, offsets);
}

void VulkanContext::bindDescriptorSets(VkCommandBuffer cb, const DrawItem& item, bool useCache) {
    if (textures_.empty()) return;
    const auto setOf = [this](std::uint32_t handle) {
        const std::size_t slot = (handle >= 1 && handle <= textures_.size()) ? handle - 1 : 0;
        return textures_[slot].descriptorSet;
    };
    const VkDescriptorSet set0 = setOf(item.texture);
    const VkDescriptorSet set2 = setOf(item.texture2);
    const VkDescriptorSet set3 = setOf(item.texture3);
    if (!useCache || set0 != boundSet0_) {
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set0, 0, nullptr);
        boundSet0_ = set0;
        ++drawStats_.descriptorBinds;
    }
    if (!useCache || set2 != boundSet2_ || set3 != boundSet3_) {
        const VkDescriptorSet pair[2] = {set2, set3};
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 2, 2, pair, 0, nullptr);
        boundSet2_ = set2;
        boundSet3_ = set3;
        ++drawStats_.descriptorBinds;
    }
}

bool VulkanContext::uploadFrameSceneData(const PreparedRenderFrame& prepared, PixelExtent renderExtent) {
    FrameSlot& slot = slots_[frameSlot_];
    SceneResources& scene = slot.scene;
    const RenderFrame& frame = prepared.frame;

    const std::vector<GpuLight> lights = packLights(frame.lights);
    std::vector<ClusterRecord> clusters;
    std::vector<std::uint32_t> indices;
    packLightGrid(prepared.lightGrid, clusters, indices);
    std::vector<RtBoxRecord> boxes = renderhooks::buildRtBoxes(prepared);
    const std::uint32_t boxCount = static_cast<std::uint32_t>(boxes.size());
    if (boxes.empty()) boxes.push_back(RtBoxRecord{});
    std::vector<glm::mat4> bones;
    for (const auto& batch : prepared.batches) {
        bones.insert(bones.end(), batch.item.bonePalette.begin(), batch.item.bonePalette.end());
    }
    if (bones.empty()) bones.emplace_back(1.0f);

    SceneConstants constants{};
    for (int i = 0; i < 3; ++i) constants.cameraPosition[i] = frame.cameraPosition[i];
    constants.clusterRange = std::max(1.0f, frame.clusterRange);
    constants.clusterCounts[0] = prepared.lightGrid.tilesX;
    constants.clusterCounts[1] = prepared.lightGrid.tilesY;
    constants.clusterCounts[2] = prepared.lightGrid.slices;
    if (prepared.lightGrid.clusters.empty()) {
        constants.clusterCounts[0] = constants.clusterCounts[1] = constants.clusterCounts[2] = 0;
    }
    constants.lightCount = static_cast<std::uint32_t>(frame.lights.size());
    constants.renderSize[0] = static_cast<float>(renderExtent.width);
    constants.renderSize[1] = static_cast<float>(renderExtent.height);
    constants.inverseRenderSize[0] = 1.0f / static_cast<float>(std::max(renderExtent.width, 1u));
    constants.inverseRenderSize[1] = 1.0f / static_cast<float>(std::max(renderExtent.height, 1u));
    const glm::mat4& previous = previousValid_ ? previousViewProjection_ : frame.viewProjection;
    std::memcpy(constants.previousViewProjection, glm::value_ptr(previous), sizeof(float) * 16);
    constants.clipJitter[0] = clipJitter_[0];
    constants.clipJitter[1] = clipJitter_[1];
    constants.pixelJitter[0] = pixelJitter_[0];
    constants.pixelJitter[1] = pixelJitter_[1];

    const RayTracingConstants rtConstants =
        renderhooks::rayTracingConstants(rtSettings_, rtStatus_, frame.cameraPosition, boxCount);

    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    const VkBufferUsageFlags uniform = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (!growHostBuffer(scene.lights, lights.size() * sizeof(GpuLight), storage) ||
        !growHostBuffer(scene.clusters, clusters.size() * sizeof(ClusterRecord), storage) ||
        !growHostBuffer(scene.lightIndices, indices.size() * sizeof(std::uint32_t), storage) ||
        !growHostBuffer(scene.boxes, boxes.size() * sizeof(RtBoxRecord), storage) ||
        !growHostBuffer(scene.bones, bones.size() * sizeof(glm::mat4), storage) ||
        !growHostBuffer(scene.constants, sizeof(SceneConstants), uniform) ||
        !growHostBuffer(scene.rtConstants, sizeof(RayTracingConstants), uniform)) {
        return false;
    }
    copyInto(scene.lights, lights);
    copyInto(scene.clusters, clusters);
    copyInto(scene.lightIndices, indices);
    copyInto(scene.boxes, boxes);
    copyInto(scene.bones, bones);
    std::memcpy(scene.constants.mapped, &constants, sizeof(constants));
    std::memcpy(scene.rtConstants.mapped, &rtConstants, sizeof(rtConstants));

    const VkDescriptorBufferInfo infos[7] = {
        {scene.lights.buffer, 0, VK_WHOLE_SIZE},     {scene.clusters.buffer, 0, VK_WHOLE_SIZE},
        {scene.lightIndices.buffer, 0, VK_WHOLE_SIZE}, {scene.constants.buffer, 0, sizeof(SceneConstants)},
        {scene.boxes.buffer, 0, VK_WHOLE_SIZE},      {scene.rtConstants.buffer, 0, sizeof(RayTracingConstants)},
        {scene.bones.buffer, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[7]{};
    for (std::uint32_t i = 0; i < 7; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = scene.descriptorSet;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType =
            (i == 3 || i == 5) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device_, 7, writes, 0, nullptr);
    return true;
}

bool VulkanContext::drawFrame(const RenderFrame* frame) {
    if (!initialized_ || device_ == VK_NULL_HANDLE) return false;

    // Multi-GPU step 1: the Auto policy moves on the last primary GPU time.
    if (!isWorker_ && workerPresent_ && autoMode_) runAutoPolicy(gpuMs_);

    // Step 2: the split. The worker GPU draws the right columns in a job on
    // the process-wide pool while this thread draws the left ones. Whatever
    // way this draw ends, the job is waited for: no job outlives its frame.
    RenderFrame primaryHalf;
    struct SplitGuard {
        VulkanContext* context;
        std::future<bool> job;
        ~SplitGuard() {
            if (job.valid()) job.wait();
            context->sliceX_ = context->sliceWidth_ = 0;
        }
    } split{this, {}};
    SplitWidths halves{};
    if (frame && workerPresent_ && (!autoMode_ || autoEngaged_) && !isWorker_ && worker_ &&
        swapchainExtent_.width >= 2) {
        halves = splitWidths(swapchainExtent_.width, primaryShare_);
        primaryHalf = *frame;
        filterDrawsForSlice(primaryHalf, swapchainExtent_.width, 0, static_cast<std::int32_t>(halves.left));
        auto workerHalf = std::make_shared<RenderFrame>(*frame);
        filterDrawsForSlice(*workerHalf, swapchainExtent_.width, static_cast<std::int32_t>(halves.left),
                            static_cast<std::int32_t>(halves.right));
        VulkanContext* worker = worker_.get();
        const std::uint32_t left = halves.left;
        const std::uint32_t right = halves.right;
        const std::uint32_t slotIndex = frameSlot_;
        split.job = JobSystem::instance().submit([worker, workerHalf, left, right, slotIndex] {
            return worker->drawWorkerHalf(*workerHalf, left, right, slotIndex);
        });
        frame = &primaryHalf;
        // Each GPU draws its columns of the whole view: full viewport, the
        // scene pass cut to the half by the scissor.
        sliceX_ = 0;
        sliceWidth_ = halves.left;
    }
    // A worker drawing a half: no acquire, no blit, no UI pass, no present.
    const bool workerHalf = isWorker_ && halfWidth_ > 0;

    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::time_point from) {
        return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    };
    const auto prepareStart = Clock::now();
    PreparedRenderFrame prepared;
    if (frame) prepared = optimizer_->prepare(*frame);
    const double prepareMicros = micros(prepareStart);

    if (!workerHalf) {
        int windowWidth = 0;
        int windowHeight = 0;
        platform::windowSizeInPixels(window_, windowWidth, windowHeight);
        if (windowWidth < 1 || windowHeight < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            return true;
        }

        // Some drivers keep presenting to a resized window without reporting an
        // out-of-date swapchain; a changed window size rebuilds it all the same.
        if (!isWorker_ && (windowWidth != swapchainWindowSize_[0] || windowHeight != swapchainWindowSize_[1])) {
            if (!recreateSwapchain()) return false;
        }
        // A failed rebuild (a display setting, an earlier frame) leaves no
        // swapchain; the frame fails instead of acquiring from nothing.
        if (swapchain_ == VK_NULL_HANDLE) return false;
    }

    FrameSlot& slot = slots_[frameSlot_];
    if (vkWaitForFences(device_, 1, &slot.inFlight, VK_TRUE, UINT64_MAX) != VK_SUCCESS) return false;
    if (timestampPool_ != VK_NULL_HANDLE && slot.queriesWritten) {
        std::uint64_t stamps[2] = {0, 0};
        if (vkGetQueryPoolResults(device_, timestampPool_, frameSlot_ * 2, 2, sizeof(stamps), stamps,
                                  sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS &&
            stamps[1] > stamps[0]) {
            gpuMs_ = static_cast<float>(static_cast<double>(stamps[1] - stamps[0]) *
                                        static_cast<double>(timestampPeriod_) / 1000000.0);
        }
    }

    // Render scale.
    float scale = 1.0f;
    if (frame) {
        if (frame->targetFrameMs > 0.0f) dynamicResolution_.targetMs = frame->targetFrameMs;
        if (frame->dynamicResolution && gpuMs_ > 0.0f) {
            scale = dynamicResolution_.update(gpuMs_);
        } else {
            scale = std::clamp(frame->renderScale, 0.5f, 1.0f);
        }
    }
    const bool upscalerActive = upStatus_.active;
    if (upscalerActive) scale = std::min(scale, 1.0f / std::max(1.0f, upStatus_.upscaleRatio));
    if (linkedSplitFrame_ || workerPresent_ || isWorker_) scale = 1.0f;

    const PixelExtent swapExtent{swapchainExtent_.width, swapchainExtent_.height};
    const bool scaled = workerHalf || renderIsScaled(frame != nullptr, upscalerActive, scale);
    const PixelExtent renderExtent = renderExtentFor(swapExtent, scale, scaled);

    // Camera values for the upscaler and sub-pixel jitter.
    if (frame) {
        cameraNear_ = frame->nearPlane;
        cameraFar_ = frame->farPlane;
        cameraFov_ = frame->verticalFov;
        if (upscalerActive) {
            const std::uint64_t i = jitterIndex_ + 1;
            pixelJitter_[0] = haltonSequence(i, 2) - 0.5f;
            pixelJitter_[1] = haltonSequence(i, 3) - 0.5f;
            clipJitter_[0] = 2.0f * pixelJitter_[0] / static_cast<float>(std::max(renderExtent.width, 1u));
            clipJitter_[1] = 2.0f * pixelJitter_[1] / static_cast<float>(std::max(renderExtent.height, 1u));
        } else {
            pixelJitter_[0] = pixelJitter_[1] = 0.0f;
            clipJitter_[0] = clipJitter_[1] = 0.0f;
        }
    }

    std::uint32_t imageIndex = 0;
    if (workerHalf) {
        if (swapchainImages_.empty()) return false;
        imageIndex = frameSlot_ % static_cast<std::uint32_t>(swapchainImages_.size());
    } else {
        const VkResult acquired =
            vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, slot.imageAvailable, VK_NULL_HANDLE, &imageIndex);
        if (acquired == VK_ERROR_OUT_OF_DATE_KHR) return recreateSwapchain();
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
    }

    const auto recordStart = Clock::now();
    VkCommandBuffer cb = slot.commandBuffer;
    if (vkResetFences(device_, 1, &slot.inFlight) != VK_SUCCESS) return false;
    if (vkResetCommandBuffer(cb, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return false;
    if (timestampPool_ != VK_NULL_HANDLE) {
        vkCmdResetQueryPool(cb, timestampPool_, frameSlot_ * 2, 2);
        vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestampPool_, frameSlot_ * 2);
    }

    // Scene data. A standalone frame without a RenderFrame still gets a valid
    // (empty) scene set, because the material shaders always read set 1.
    if (!frame) {
        prepared.lightGrid.tilesX = prepared.lightGrid.tilesY = prepared.lightGrid.slices = 0;
    }
    if (!uploadFrameSceneData(prepared, renderExtent)) {
        vkEndCommandBuffer(cb);
        return false;
    }
    if (frame && !uploadRayTracingScene(prepared, cb)) {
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
    passInfo.renderPass = scaled ? offscreenPass_ : directPass_;
    passInfo.framebuffer = scaled ? offscreenFramebuffers_[imageIndex] : directFramebuffers_[imageIndex];
    passInfo.renderArea = {{0, 0}, {renderExtent.width, renderExtent.height}};
    passInfo.clearValueCount = 3;
    passInfo.pClearValues = clears;
    std::vector<VkRect2D> deviceAreas;
    VkDeviceGroupRenderPassBeginInfo groupPass{};
    groupPass.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
    if (linkedSplitFrame_) {
        const auto n = static_cast<std::uint32_t>(deviceGroup_.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto x = static_cast<std::int32_t>(static_cast<std::uint64_t>(i) * renderExtent.width / n);
            const auto next = static_cast<std::int32_t>(static_cast<std::uint64_t>(i + 1) * renderExtent.width / n);
            deviceAreas.push_back({{x, 0}, {static_cast<std::uint32_t>(std::max(1, next - x)), renderExtent.height}});
        }
        groupPass.deviceMask = deviceMask_;
        groupPass.deviceRenderAreaCount = n;
        groupPass.pDeviceRenderAreas = deviceAreas.data();
        passInfo.pNext = &groupPass;
    }
    vkCmdBeginRenderPass(cb, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, materialPipeline_);

    const PixelRect rect = frame ? sceneViewport(frame->viewport, swapExtent, renderExtent)
                                 : PixelRect{0, 0, renderExtent.width, renderExtent.height};
    const VkViewport viewport{static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                              static_cast<float>(rect.height), 0.0f, 1.0f};
    VkRect2D scissor{{rect.x, rect.y}, {rect.width, rect.height}};
    if (sliceWidth_ > 0) {
        const std::int64_t from = std::max<std::int64_t>(rect.x, sliceX_);
        const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(rect.x) + rect.width,
                                                       static_cast<std::int64_t>(sliceX_) + sliceWidth_);
        scissor.offset.x = static_cast<std::int32_t>(std::min(from, to));
        scissor.extent.width = static_cast<std::uint32_t>(std::max<std::int64_t>(0, to - from));
    }
    vkCmdSetViewport(cb, 0, 1, &viewport);
    vkCmdSetScissor(cb, 0, 1, &scissor);

    // Instance records.
    std::vector<InstanceRecord> instances;
    if (frame) {
        instances = renderhooks::packInstances(prepared, rtSettings_, rtStatus_);
    }
    if (instances.empty()) instances.push_back(defaultInstanceRecord());
    if (!growHostBuffer(slot.instances, instances.size() * sizeof(InstanceRecord), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
        vkCmdEndRenderPass(cb);
        vkEndCommandBuffer(cb);
        return false;
    }
    copyInto(slot.instances, instances);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 1, 1, &slot.scene.descriptorSet, 0,
                            nullptr);

    drawStats_ = DrawStats{};
    drawStats_.prepareMicros = prepareMicros;
    boundSet0_ = boundSet2_ = boundSet3_ = VK_NULL_HANDLE;
    const VkBuffer geometry = builtinGeometrySource(frame);
    if (!frame) {
        const DrawItem box = standaloneBoxItem();
        const DrawConstants constants = makeDrawConstants(box, nullptr);
        vkCmdPushConstants(cb, pipelineLayout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(constants), &constants);
        bindDescriptorSets(cb, box, false);
        bindVertexBuffers(cb, geometry, slot.instances.buffer);
        vkCmdDraw(cb, boxRange_.vertexCount, 1, boxRange_.firstVertex, 0);
        ++drawStats_.directDraws;
    } else if (!prepared.batches.empty()) {
        const auto& batches = prepared.batches;
        const std::vector<std::uint32_t> firstInstances = batchFirstInstances(batches);
        IndirectPlan plan;
        if (frame->indirectDraws) {
            plan = planIndirectDraws(batches, firstInstances, boxRange_, cylinderRange_);
            const std::vector<IndirectCommand> commands = flattenIndirectCommands(plan);
            if (!commands.empty()) {
                if (!growHostBuffer(slot.indirect, commands.size() * sizeof(IndirectCommand),
                                    VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)) {
                    vkCmdEndRenderPass(cb);
                    vkEndCommandBuffer(cb);
                    return false;
                }
                copyInto(slot.indirect, commands);
            }
        }
        const bool useCache = frame->descriptorCache;
        const auto pushFor = [&](const DrawItem& item) {
            const DrawConstants constants = makeDrawConstants(item, &prepared.frame);
            vkCmdPushConstants(cb, pipelineLayout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof(constants), &constants);
            bindDescriptorSets(cb, item, useCache);
        };
        for (std::size_t b = 0; b < batches.size(); ++b) {
            const RenderBatch& batch = batches[b];
            const DrawItem& item = batch.item;
            const auto instanceCount = static_cast<std::uint32_t>(batch.transforms.size());
            if (instanceCount == 0) continue;
            const bool liveMesh = item.mesh != 0 && item.mesh <= meshes_.size() &&
                                  meshes_[item.mesh - 1].vertexBuffer != VK_NULL_HANDLE;
            if (liveMesh) {
                const MeshRecord& mesh = meshes_[item.mesh - 1];
                pushFor(item);
                bindVertexBuffers(cb, mesh.vertexBuffer, slot.instances.buffer);
                vkCmdBindIndexBuffer(cb, mesh.indexBuffer, 0, VK_INDEX_TYPE_UINT32);
                vkCmdDrawIndexed(cb, mesh.indexCount, instanceCount, 0, 0, firstInstances[b]);
                ++drawStats_.indexedDraws;
                continue;
            }
            if (item.mesh == 0 && frame->indirectDraws && plan.groupOfBatch[b] >= 0) {
                IndirectGroup& group = plan.groups[static_cast<std::size_t>(plan.groupOfBatch[b])];
                if (group.drawn) continue;
                group.drawn = true;
                pushFor(batches[group.firstBatch].item);
                bindVertexBuffers(cb, geometry, slot.instances.buffer);
                const auto commandCount = static_cast<std::uint32_t>(group.commands.size());
                if (multiDrawIndirect_ && drawIndirectFirstInstance_ && commandCount > 1) {
                    vkCmdDrawIndirect(cb, slot.indirect.buffer, group.byteOffset, commandCount,
                                      sizeof(IndirectCommand));
                    ++drawStats_.indirectDraws;
                } else {
                    for (const IndirectCommand& c : group.commands) {
                        vkCmdDraw(cb, c.vertexCount, c.instanceCount, c.firstVertex, c.firstInstance);
                        ++drawStats_.directDraws;
                    }
                }
                continue;
            }
            const ShapeRange shape = item.builtinShape == 0 ? boxRange_ : cylinderRange_;
            pushFor(item);
            bindVertexBuffers(cb, geometry, slot.instances.buffer);
            vkCmdDraw(cb, shape.vertexCount, instanceCount, shape.firstVertex, firstInstances[b]);
            ++drawStats_.directDraws;
        }
    }
    vkCmdEndRenderPass(cb);

    // Scaled rendering: upscale through the plugin or blit the off-screen image.
    if (scaled && !workerHalf) {
        VkImage source = offscreenImages_[imageIndex];
        VkExtent2D sourceExtent{renderExtent.width, renderExtent.height};
        bool upscaled = false;
        if (upscalerActive &&
            dispatchUpscaler(cb, imageIndex, {renderExtent.width, renderExtent.height}, nominalFrameMs_ / 1000.0)) {
            source = upscalerOutputImage(imageIndex);
            sourceExtent = swapchainExtent_;
            upscaled = source != VK_NULL_HANDLE;
        }
        if (!upscaled) {
            source = offscreenImages_[imageIndex];
            sourceExtent = {renderExtent.width, renderExtent.height};
            colourImageBarrier(cb, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                               VK_ACCESS_TRANSFER_READ_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT);
        }
        VkImage target = swapchainImages_[imageIndex];
        colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                           VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {static_cast<std::int32_t>(sourceExtent.width),
                              static_cast<std::int32_t>(sourceExtent.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {static_cast<std::int32_t>(swapchainExtent_.width),
                              static_cast<std::int32_t>(swapchainExtent_.height), 1};
        vkCmdBlitImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                       &blit, VK_FILTER_LINEAR);
        colourImageBarrier(cb, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                           VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }

    // Composition, step 3: the worker copies its half out for the host.
    if (workerHalf && !copyHalfToReadback(cb, imageIndex, halfX_, halfWidth_, swapchainExtent_.height)) {
        vkEndCommandBuffer(cb);
        return false;
    }
    // Step 5: the primary waits for the worker's half and copies it in; any
    // failure there leaves the primary alone for good (step 6).
    if (split.job.valid()) {
        bool composed = split.job.get();
        if (composed) {
            const std::vector<std::uint8_t>& bytes = worker_->readbackBytes_;
            const std::uint32_t height = swapchainExtent_.height;
            composed = bytes.size() >= static_cast<std::size_t>(height) * halves.right * 4 &&
                       compositeHalfFromStaging(cb, imageIndex, bytes, halves.left, halves.right, height);
        }
        if (!composed) failOverToPrimary();
    }

    // UI pass.
    if (!workerHalf) {
        VkRenderPassBeginInfo uiInfo{};
        uiInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        uiInfo.renderPass = uiPass_;
        uiInfo.framebuffer = uiFramebuffers_[imageIndex];
        uiInfo.renderArea = {{0, 0}, swapchainExtent_};
        VkDeviceGroupRenderPassBeginInfo groupUi{};
        groupUi.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
        if (linkedSplitFrame_) {
            groupUi.deviceMask = deviceMask_;
            uiInfo.pNext = &groupUi;
        }
        vkCmdBeginRenderPass(cb, &uiInfo, VK_SUBPASS_CONTENTS_INLINE);
        const VkViewport fullViewport{0.0f, 0.0f, static_cast<float>(swapchainExtent_.width),
                                      static_cast<float>(swapchainExtent_.height), 0.0f, 1.0f};
        const VkRect2D fullScissor{{0, 0}, swapchainExtent_};
        vkCmdSetViewport(cb, 0, 1, &fullViewport);
        vkCmdSetScissor(cb, 0, 1, &fullScissor);
        if (uiStarted_) recordUi(cb);
        vkCmdEndRenderPass(cb);
    }

    if (timestampPool_ != VK_NULL_HANDLE) {
        vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestampPool_, frameSlot_ * 2 + 1);
    }
    if (vkEndCommandBuffer(cb) != VK_SUCCESS) return false;
    drawStats_.recordMicros = micros(recordStart);

    const VkPipelineStageFlags waitStage =
        scaled ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = workerHalf ? 0 : 1;
    submit.pWaitSemaphores = &slot.imageAvailable;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = workerHalf ? 0 : 1;
    submit.pSignalSemaphores = &slot.renderFinished;
    const std::uint32_t zero = 0;
    VkDeviceGroupSubmitInfo groupSubmit{};
    groupSubmit.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    if (linkedSplitFrame_) {
        groupSubmit.waitSemaphoreCount = 1;
        groupSubmit.pWaitSemaphoreDeviceIndices = &zero;
        groupSubmit.commandBufferCount = 1;
        groupSubmit.pCommandBufferDeviceMasks = &deviceMask_;
        groupSubmit.signalSemaphoreCount = 1;
        groupSubmit.pSignalSemaphoreDeviceIndices = &zero;
        submit.pNext = &groupSubmit;
    }
    if (vkQueueSubmit(graphicsQueue_, 1, &submit, slot.inFlight) != VK_SUCCESS) return false;
    slot.queriesWritten = timestampPool_ != VK_NULL_HANDLE;

    // Step 7: the worker waits for its half and keeps a CPU copy of it.
    if (workerHalf) {
        if (vkWaitForFences(device_, 1, &slot.inFlight, VK_TRUE, UINT64_MAX) != VK_SUCCESS) return false;
        readbackBytes_.resize(static_cast<std::size_t>(readbackWidth_) * readbackHeight_ * 4);
        std::memcpy(readbackBytes_.data(), readbackBuffer_.mapped, readbackBytes_.size());
        finishFrame(frame);
        return true;
    }

    VkPresentInfoKHR present{};

    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &slot.renderFinished;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &imageIndex;
    VkDeviceGroupPresentInfoKHR groupPresent{};
    groupPresent.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_INFO_KHR;
    if (linkedSplitFrame_) {
        groupPresent.swapchainCount = 1;
        groupPresent.pDeviceMasks = &deviceMask_;
        groupPresent.mode = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        present.pNext = &groupPresent;
    }
    const VkResult presented = vkQueuePresentKHR(presentQueue_, &present);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
        if (!recreateSwapchain()) return false;
    } else if (presented != VK_SUCCESS) {
        return false;
    }

    finishFrame(frame);
    return true;
}

void VulkanContext::finishFrame(const RenderFrame* frame) {
    if (frame) {
        previousViewProjection_ = frame->viewProjection;
        previousValid_ = true;
        ++jitterIndex_;
    }
    frameSlot_ = (frameSlot_ + 1) % kFramesInFlight;
}

bool VulkanContext::uploadRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer) {
    if (!hardwareRayTracingLive()) return true;
    return uploadHardwareRayTracingScene(prepared, commandBuffer);
}

} // namespace halvek
