// The frames in flight: their command buffers, synchronisation, timestamps,
// per-frame host buffers and scene descriptor sets.
#include "render/vulkan/VulkanFrameRing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "render/vulkan/GpuWaits.h"
#include "render/vulkan/VulkanDevice.h"

namespace halvek {

namespace {
template <typename T>
void copyInto(HostBuffer& buffer, const std::vector<T>& data) {
    std::memcpy(buffer.mapped, data.data(), data.size() * sizeof(T));
}
} // namespace

// Allocates two batches of kFramesInFlight primary command buffers from the device's pool: the
// first batch becomes each slot's commandBuffer and the second its secondCommandBuffer. If the
// second allocation fails, the first batch is already stored in the slots and the method returns
// false.
bool VulkanFrameRing::createCommandBuffers(const VulkanDevice& device) {
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = device.commandPool();
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = kFramesInFlight;
    // Both allocations go into local arrays, so a slot field is written only after its whole batch
    // has been allocated.
    std::array<VkCommandBuffer, kFramesInFlight> scene{};
    std::array<VkCommandBuffer, kFramesInFlight> composite{};
    if (vkAllocateCommandBuffers(device.device(), &alloc, scene.data()) != VK_SUCCESS) return false;
    for (std::uint32_t i = 0; i < kFramesInFlight; ++i) slots_[i].commandBuffer = scene[i];
    if (vkAllocateCommandBuffers(device.device(), &alloc, composite.data()) != VK_SUCCESS) return false;
    for (std::uint32_t i = 0; i < kFramesInFlight; ++i) slots_[i].secondCommandBuffer = composite[i];
    return true;
}

// Timing is optional, so this returns nothing. The period is always read, but the query pool
// exists only when the device supports timestamps on compute and graphics queues. If creation
// fails, the handle is left null, and every timestamp step in this file checks for a null pool and
// skips itself.
void VulkanFrameRing::createTimestamps(const VulkanDevice& device) {
    timestampPeriod_ = device.properties().limits.timestampPeriod;
    if (device.properties().limits.timestampComputeAndGraphics) {
        VkQueryPoolCreateInfo queryInfo{};
        queryInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // Two queries per slot for the two slots: slot i uses query 2i for the start time and 2i+1
        // for the end time.
        queryInfo.queryCount = 4;
        if (vkCreateQueryPool(device.device(), &queryInfo, nullptr, &timestampPool_) != VK_SUCCESS) {
            timestampPool_ = VK_NULL_HANDLE;
        }
    }
}

// The binding numbers and types here must match the writes in uploadSceneData (3 and 5 uniform,
// the rest storage) and the shaders. Binding 7 is declared here but never written in this file.
bool VulkanFrameRing::createSceneSets(const VulkanDevice& device, bool hardwareRayTracing) {
    const bool hardware = hardwareRayTracing;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    const auto add = [&bindings](std::uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = binding;
        b.descriptorType = type;
        b.descriptorCount = 1;
        b.stageFlags = stages;
        bindings.push_back(b);
    };
    add(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    add(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(5, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
    if (hardware) add(7, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, VK_SHADER_STAGE_FRAGMENT_BIT);
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = static_cast<std::uint32_t>(bindings.size());
    layoutInfo.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device.device(), &layoutInfo, nullptr, &sceneLayout_) != VK_SUCCESS) {
        sceneLayout_ = VK_NULL_HANDLE;
        return false;
    }
    // Counts cover both sets. Each set has five storage bindings (0, 1, 2, 4, 6), giving 5 × 2 =
    // 10; two uniform bindings (3, 5), giving 2 × 2 = 4; and one acceleration structure, giving 1
    // × 2 = 2.
    std::vector<VkDescriptorPoolSize> sizes{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 10},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
    if (hardware) sizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2});
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kFramesInFlight;
    poolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    if (vkCreateDescriptorPool(device.device(), &poolInfo, nullptr, &scenePool_) != VK_SUCCESS) {
        scenePool_ = VK_NULL_HANDLE;
        return false;
    }
    // Every slot's set has the same shape, so the one layout is repeated once per set in a single
    // allocation.
    std::array<VkDescriptorSetLayout, kFramesInFlight> layouts{};
    layouts.fill(sceneLayout_);
    std::array<VkDescriptorSet, kFramesInFlight> sets{};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = scenePool_;
    alloc.descriptorSetCount = kFramesInFlight;
    alloc.pSetLayouts = layouts.data();
    // On failure the layout and pool stay created, and destroy releases them.
    if (vkAllocateDescriptorSets(device.device(), &alloc, sets.data()) != VK_SUCCESS) return false;
    for (std::uint32_t i = 0; i < kFramesInFlight; ++i) slots_[i].scene.descriptorSet = sets[i];
    return true;
}

// Creates each slot's two semaphores and fence. The fence starts signalled, so the first
// waitForSlot on each slot returns at once instead of waiting for a submission that never
// happened.
bool VulkanFrameRing::createSyncObjects(const VulkanDevice& device) {
    const VkDevice vk = device.device();
    for (auto& slot : slots_) {
        VkSemaphoreCreateInfo semaphore{};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkFenceCreateInfo fence{};
        fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        // Only the handle that failed is nulled. Handles created earlier remain for destroy to
        // release.
        if (vkCreateSemaphore(vk, &semaphore, nullptr, &slot.imageAvailable) != VK_SUCCESS) {
            slot.imageAvailable = VK_NULL_HANDLE;
            return false;
        }
        if (vkCreateSemaphore(vk, &semaphore, nullptr, &slot.renderFinished) != VK_SUCCESS) {
            slot.renderFinished = VK_NULL_HANDLE;
            return false;
        }
        if (vkCreateFence(vk, &fence, nullptr, &slot.inFlight) != VK_SUCCESS) {
            slot.inFlight = VK_NULL_HANDLE;
            return false;
        }
    }
    // Tests force a frame the GPU never finishes: after the given number of
    // frames the ring waits on a fence nothing ever signals.
    if (const char* after = std::getenv("HALVEK_TEST_STUCK_FENCE_AFTER_FRAMES")) {
        // This fence is created unsignalled and never submitted. The count is parsed in base 10,
        // so text that is not a number gives 0, and the very first slot wait then blocks. If the
        // fence cannot be created, the test path stays off even though the count is set.
        VkFenceCreateInfo never{};
        never.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (vkCreateFence(vk, &never, nullptr, &stuckFence_) != VK_SUCCESS) stuckFence_ = VK_NULL_HANDLE;
        stuckFenceAfter_ = std::strtoull(after, nullptr, 10);
    }
    return true;
}

// Vulkan objects are destroyed only when a device handle exists, but every handle and index is
// reset either way. Descriptor sets are not freed one by one; they go with the pool, so they are
// only nulled here. current_ returns to 0, so a recreated ring starts at slot 0.
void VulkanFrameRing::destroy(const VulkanDevice& device) {
    const VkDevice vk = device.device();
    if (vk != VK_NULL_HANDLE) {
        for (auto& slot : slots_) {
            if (slot.inFlight) vkDestroyFence(vk, slot.inFlight, nullptr);
            if (slot.imageAvailable) vkDestroySemaphore(vk, slot.imageAvailable, nullptr);
            if (slot.renderFinished) vkDestroySemaphore(vk, slot.renderFinished, nullptr);
            slot.inFlight = VK_NULL_HANDLE;
            slot.imageAvailable = VK_NULL_HANDLE;
            slot.renderFinished = VK_NULL_HANDLE;
            device.destroyHostBuffer(slot.instances);
            device.destroyHostBuffer(slot.indirect);
            auto& s = slot.scene;
            for (HostBuffer* b :
                 {&s.lights, &s.clusters, &s.lightIndices, &s.constants, &s.boxes, &s.rtConstants, &s.bones}) {
                device.destroyHostBuffer(*b);
            }
            s.descriptorSet = VK_NULL_HANDLE;
            slot.queriesWritten = false;
        }
        if (stuckFence_) vkDestroyFence(vk, stuckFence_, nullptr);
        if (scenePool_) vkDestroyDescriptorPool(vk, scenePool_, nullptr);
        if (sceneLayout_) vkDestroyDescriptorSetLayout(vk, sceneLayout_, nullptr);
        if (timestampPool_) vkDestroyQueryPool(vk, timestampPool_, nullptr);
    }
    stuckFence_ = VK_NULL_HANDLE;
    scenePool_ = VK_NULL_HANDLE;
    sceneLayout_ = VK_NULL_HANDLE;
    timestampPool_ = VK_NULL_HANDLE;
    // The command buffers go with the device's pool.
    for (auto& slot : slots_) {
        slot.commandBuffer = VK_NULL_HANDLE;
        slot.secondCommandBuffer = VK_NULL_HANDLE;
    }
    current_ = 0;
}

// slotWaits_ counts only when the test fence exists, because of the short-circuit. With
// stuckFenceAfter_ = 3, waits 1 to 3 behave normally and the 4th blocks on the fence that never
// signals. After a normal wait, the slot's previous start and end timestamps are read back.
bool VulkanFrameRing::waitForSlot(VkDevice device) {
    Slot& slot = slots_[current_];
    if (stuckFence_ != VK_NULL_HANDLE && ++slotWaits_ > stuckFenceAfter_) {
        std::fprintf(stderr, "[Render] test: waiting on a fence that never signals\n");
        return waitForFenceWatched(device, stuckFence_, "fence");
    }
    if (!waitForFenceWatched(device, slot.inFlight, "fence")) return false;
    if (timestampPool_ != VK_NULL_HANDLE && slot.queriesWritten) {
        std::uint64_t stamps[2] = {0, 0};
        // No WAIT flag is passed. Because the fence has already signalled, the results should be
        // ready; if they are not, the call does not succeed and gpuMs_ keeps its last value.
        if (vkGetQueryPoolResults(device, timestampPool_, current_ * 2, 2, sizeof(stamps), stamps,
                                  sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS &&
            stamps[1] > stamps[0]) {
            // The tick difference times the period in nanoseconds, divided by 1e6, gives
            // milliseconds. For example, stamps of 1,000,000 and 3,000,000 with a period of 1.0
            // give 2,000,000 ns, which is 2 ms. The stamps[1] > stamps[0] check keeps the old
            // value when the difference is zero or negative.
            gpuMs_ = static_cast<float>(static_cast<double>(stamps[1] - stamps[0]) *
                                        static_cast<double>(timestampPeriod_) / 1000000.0);
        }
    }
    return true;
}

// Must follow waitForSlot. The fence is reset only once it is known to have signalled, and it has
// to be unsignalled again before submit hands it to the queue.
bool VulkanFrameRing::beginCommands(VkDevice device) {
    Slot& slot = slots_[current_];
    VkCommandBuffer cb = slot.commandBuffer;
    if (vkResetFences(device, 1, &slot.inFlight) != VK_SUCCESS) return false;
    if (vkResetCommandBuffer(cb, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) return false;
    if (timestampPool_ != VK_NULL_HANDLE) {
        // Timestamp queries must be reset before they are written again. The reset is recorded
        // into this command buffer, ahead of the start stamp, and covers both of the slot's
        // queries.
        vkCmdResetQueryPool(cb, timestampPool_, current_ * 2, 2);
        vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestampPool_, current_ * 2);
    }
    return true;
}

// Writes the slot's end stamp into query 2i+1. It must be recorded while the slot's command buffer
// is still recording, after the work being timed.
void VulkanFrameRing::writeEndTimestamp() {
    if (timestampPool_ != VK_NULL_HANDLE) {
        vkCmdWriteTimestamp(slots_[current_].commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestampPool_,
                            current_ * 2 + 1);
    }
}

// When not presenting, the semaphore counts are 0 and the semaphore pointers are ignored. With a
// device mask, the device group info is chained on, which puts the semaphore operations on device
// index 0 and runs the command buffer on the devices in the mask.
bool VulkanFrameRing::submit(VkQueue queue, VkPipelineStageFlags waitStage, bool presenting,
                             const std::uint32_t* deviceMask) {
    Slot& slot = slots_[current_];
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = presenting ? 1 : 0;
    submit.pWaitSemaphores = &slot.imageAvailable;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &slot.commandBuffer;
    submit.signalSemaphoreCount = presenting ? 1 : 0;
    submit.pSignalSemaphores = &slot.renderFinished;
    // zero and waitStage only need to live for this call, since the submit structures are read
    // during vkQueueSubmit.
    const std::uint32_t zero = 0;
    VkDeviceGroupSubmitInfo groupSubmit{};
    groupSubmit.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    if (deviceMask) {
        groupSubmit.waitSemaphoreCount = 1;
        groupSubmit.pWaitSemaphoreDeviceIndices = &zero;
        groupSubmit.commandBufferCount = 1;
        groupSubmit.pCommandBufferDeviceMasks = deviceMask;
        groupSubmit.signalSemaphoreCount = 1;
        groupSubmit.pSignalSemaphoreDeviceIndices = &zero;
        submit.pNext = &groupSubmit;
    }
    const VkResult submitted = vkQueueSubmit(queue, 1, &submit, slot.inFlight);
    noteGpuResult(submitted, "submit");
    if (submitted != VK_SUCCESS) return false;
    // queriesWritten is set only after a successful submission with a timestamp pool. The next
    // waitForSlot on this slot therefore reads only stamps that were really submitted.
    slot.queriesWritten = timestampPool_ != VK_NULL_HANDLE;
    return true;
}

// Waits on the current slot's fence without advancing the ring, so the caller can block until this
// frame's work completes.
bool VulkanFrameRing::waitForSubmission(VkDevice device) const {
    return waitForFenceWatched(device, slots_[current_].inFlight, "fence");
}

// After this, the next waitForSlot on each slot skips the read-back until that slot submits again,
// and lastGpuMs() keeps its previous value meanwhile.
void VulkanFrameRing::forgetTimestamps() {
    for (auto& slot : slots_) slot.queriesWritten = false;
}

// Call after waitForSlot. The current slot's descriptor set is rewritten here, and a set may not
// be updated while a pending submission still uses it. Data is packed first, then all buffers are
// grown, then copied, and finally bindings 0 to 6 are rewritten each frame so the set points at
// whatever buffers the slot now holds.
bool VulkanFrameRing::uploadSceneData(const VulkanDevice& device, const PreparedRenderFrame& prepared,
                                      PixelExtent renderExtent, const SceneHistory& history,
                                      const RayTracingConstants& rtConstants, const std::vector<RtBoxRecord>& boxes) {
    SceneBuffers& scene = slots_[current_].scene;
    const RenderFrame& frame = prepared.frame;

    const std::vector<GpuLight> lights = packLights(frame.lights);
    std::vector<ClusterRecord> clusters;
    std::vector<std::uint32_t> indices;
    packLightGrid(prepared.lightGrid, clusters, indices);
    std::vector<glm::mat4> bones;
    for (const auto& batch : prepared.batches) {
        bones.insert(bones.end(), batch.item.bonePalette.begin(), batch.item.bonePalette.end());
    }
    // With no skinned batches, a single identity matrix is sent, so the bone buffer always holds
    // at least one 64-byte mat4.
    if (bones.empty()) bones.emplace_back(1.0f);

    SceneConstants constants{};
    for (int i = 0; i < 3; ++i) constants.cameraPosition[i] = frame.cameraPosition[i];
    // A range of zero or below is sent as 1.0.
    constants.clusterRange = std::max(1.0f, frame.clusterRange);
    constants.clusterCounts[0] = prepared.lightGrid.tilesX;
    constants.clusterCounts[1] = prepared.lightGrid.tilesY;
    constants.clusterCounts[2] = prepared.lightGrid.slices;
    // An empty grid forces all three counts to 0, so the constants never describe clusters that
    // the cluster buffer does not hold.
    if (prepared.lightGrid.clusters.empty()) {
        constants.clusterCounts[0] = constants.clusterCounts[1] = constants.clusterCounts[2] = 0;
    }
    // The count comes from frame.lights, the same list packLights packed into the light buffer.
    constants.lightCount = static_cast<std::uint32_t>(frame.lights.size());
    constants.renderSize[0] = static_cast<float>(renderExtent.width);
    constants.renderSize[1] = static_cast<float>(renderExtent.height);
    // Clamping to 1 keeps a zero extent from dividing by zero: a width of 0 gives 1.0, while a
    // width of 1920 gives about 0.00052.
    constants.inverseRenderSize[0] = 1.0f / static_cast<float>(std::max(renderExtent.width, 1u));
    constants.inverseRenderSize[1] = 1.0f / static_cast<float>(std::max(renderExtent.height, 1u));
    // glm stores the matrix column by column, so 16 floats are copied in that order.
    std::memcpy(constants.previousViewProjection, glm::value_ptr(history.previousViewProjection), sizeof(float) * 16);
    constants.clipJitter[0] = history.clipJitter[0];
    constants.clipJitter[1] = history.clipJitter[1];
    constants.pixelJitter[0] = history.pixelJitter[0];
    constants.pixelJitter[1] = history.pixelJitter[1];

    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    const VkBufferUsageFlags uniform = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // The chain stops at the first failure. Buffers grown before it stay grown, but nothing is
    // copied, the set is not touched, and false is returned.
    if (!device.growHostBuffer(scene.lights, lights.size() * sizeof(GpuLight), storage) ||
        !device.growHostBuffer(scene.clusters, clusters.size() * sizeof(ClusterRecord), storage) ||
        !device.growHostBuffer(scene.lightIndices, indices.size() * sizeof(std::uint32_t), storage) ||
        !device.growHostBuffer(scene.boxes, boxes.size() * sizeof(RtBoxRecord), storage) ||
        !device.growHostBuffer(scene.bones, bones.size() * sizeof(glm::mat4), storage) ||
        !device.growHostBuffer(scene.constants, sizeof(SceneConstants), uniform) ||
        !device.growHostBuffer(scene.rtConstants, sizeof(RayTracingConstants), uniform)) {
        return false;
    }
    // Each copy fits, because its buffer was just grown to at least that many bytes.
    copyInto(scene.lights, lights);
    copyInto(scene.clusters, clusters);
    copyInto(scene.lightIndices, indices);
    copyInto(scene.boxes, boxes);
    copyInto(scene.bones, bones);
    std::memcpy(scene.constants.mapped, &constants, sizeof(constants));
    std::memcpy(scene.rtConstants.mapped, &rtConstants, sizeof(rtConstants));

    // Entries are in binding order. The uniform bindings get their exact struct sizes, while
    // storage bindings use VK_WHOLE_SIZE, which covers the whole buffer even where it is larger
    // than this frame's data.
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
        // This must agree with the layout made in createSceneSets, where bindings 3 and 5 are
        // uniform buffers.
        writes[i].descriptorType =
            (i == 3 || i == 5) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device.device(), 7, writes, 0, nullptr);
    return true;
}

// Returns the mapped memory directly, so the caller writes the records in place before the slot is
// submitted. The pointer belongs to this slot's instance buffer and should not be used after a
// later grow or destroy.
InstanceRecord* VulkanFrameRing::instanceRecords(const VulkanDevice& device, std::size_t count) {
    Slot& slot = slots_[current_];
    if (!device.growHostBuffer(slot.instances, count * sizeof(InstanceRecord), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
        return nullptr;
    }
    return static_cast<InstanceRecord*>(slot.instances.mapped);
}

// Grows the slot's indirect buffer to fit every command, then copies them in. Returns false, with
// nothing copied, if the buffer cannot grow.
bool VulkanFrameRing::writeIndirect(const VulkanDevice& device, const std::vector<IndirectCommand>& commands) {
    Slot& slot = slots_[current_];
    if (!device.growHostBuffer(slot.indirect, commands.size() * sizeof(IndirectCommand),
                               VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)) {
        return false;
    }
    copyInto(slot.indirect, commands);
    return true;
}

} // namespace halvek
