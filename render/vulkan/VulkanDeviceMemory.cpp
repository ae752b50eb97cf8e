// Memory types, buffers, host buffers, images and one-time submits on the
// device: every allocation of the backend goes through here.
#include "render/vulkan/VulkanDevice.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "render/vulkan/ImageCreation.h"
#include "render/vulkan/MemoryTypes.h"
#include "render/vulkan/OneTimeCommands.h"

namespace halvek {

// Returns the index findMemoryTypeIndex reports for typeBits and properties, and throws
// std::runtime_error when it reports none; allocateMemory and createImage2D catch that throw and
// turn it into a false return.
std::uint32_t VulkanDevice::findMemoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const {
    std::uint32_t index = 0;
    if (!findMemoryTypeIndex(memoryProperties_, typeBits, properties, index)) {
        throw std::runtime_error("No compatible Vulkan memory type");
    }
    return index;
}

// Runs the same search as findMemoryType but returns 0 instead of throwing. hostMappable uses it
// to see what else the chosen device-local type offers.
VkMemoryPropertyFlags VulkanDevice::memoryTypeFlags(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const {
    std::uint32_t index = 0;
    if (!findMemoryTypeIndex(memoryProperties_, typeBits, properties, index)) return 0;
    return memoryProperties_.memoryTypes[index].propertyFlags;
}

// Each handle is released only if it is set and the device still exists. Both references are
// nulled either way, so a second call, or a call on a half-built pair, does nothing more.
void VulkanDevice::destroyBuffer(VkBuffer& buffer, VkDeviceMemory& memory) const {
    if (device_ != VK_NULL_HANDLE) {
        if (buffer) vkDestroyBuffer(device_, buffer, nullptr);
        if (memory) vkFreeMemory(device_, memory, nullptr);
    }
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

bool VulkanDevice::allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                                  VkMemoryAllocateFlags allocateFlags, VkDeviceMemory& memory) const {
    // Nulled first, so every failure path below hands back a null handle.
    memory = VK_NULL_HANDLE;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    try {
        alloc.memoryTypeIndex = findMemoryType(requirements.memoryTypeBits, properties);
    } catch (const std::exception&) {
        return false;
    }
    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flags.flags = allocateFlags;
    // On a linked group the allocation is made on each GPU in deviceMask_, so a resource bound to
    // it exists on every device that draws with it.
    if (linkedDeviceGroup()) {
        flags.flags |= VK_MEMORY_ALLOCATE_DEVICE_MASK_BIT;
        flags.deviceMask = deviceMask_;
    }
    // The flags struct is chained only when some flag is set, so a plain single-GPU allocation
    // carries no pNext.
    if (flags.flags != 0) alloc.pNext = &flags;
    if (vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The buffer is exclusive to one queue family and bound at offset 0. On any failure destroyBuffer
// releases whatever was made, and both handles come back null.
bool VulkanDevice::createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                VkBuffer& buffer, VkDeviceMemory& memory, VkMemoryAllocateFlags allocateFlags) const {
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device_, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    if (!allocateMemory(requirements, properties, allocateFlags, memory)) {
        destroyBuffer(buffer, memory);
        return false;
    }
    if (vkBindBufferMemory(device_, buffer, memory, 0) != VK_SUCCESS) {
        destroyBuffer(buffer, memory);
        return false;
    }
    return true;
}

// The queue is waited on even when the submit failed, and this waits for all work queued there,
// not just this buffer. It returns true only when both steps succeed.
bool VulkanDevice::submitOnce(VkCommandBuffer commandBuffer) const {
    const bool submitted = submitUnwaited(commandBuffer, VK_NULL_HANDLE);
    const bool idle = vkQueueWaitIdle(graphicsQueue_) == VK_SUCCESS;
    return submitted && idle;
}

// Under a linked split frame the command buffer runs on every device in deviceMask_. groupSubmit
// lives on the stack until vkQueueSubmit has read it.
bool VulkanDevice::submitUnwaited(VkCommandBuffer commandBuffer, VkFence done) const {
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    VkDeviceGroupSubmitInfo groupSubmit{};
    groupSubmit.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
    if (linkedSplitFrame_) {
        groupSubmit.commandBufferCount = 1;
        groupSubmit.pCommandBufferDeviceMasks = &deviceMask_;
        submit.pNext = &groupSubmit;
    }
    return vkQueueSubmit(graphicsQueue_, 1, &submit, done) == VK_SUCCESS;
}


bool VulkanDevice::hostMappable(VkBuffer buffer) const {
    // Memory of a linked device group spans several GPUs and cannot be mapped.
    if (linkedDeviceGroup()) return false;
    // Looks up the type a buffer made with DEVICE_LOCAL_BIT alone would get: createBuffer uses the
    // same search, so this is the type uploadToBuffer's buffer lives in. If that type lacks
    // HOST_VISIBLE or HOST_COHERENT, as on a typical discrete GPU, this returns false and callers
    // go through staging.
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    constexpr VkMemoryPropertyFlags kMappable = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    return (memoryTypeFlags(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) & kMappable) == kMappable;
}

bool VulkanDevice::copyBufferOnce(VkBuffer source, VkBuffer destination, VkDeviceSize size) const {
    return copyBufferRangeOnce(source, 0, destination, 0, size);
}

// Records a single copy region in a one-time command buffer, submits it and waits for the queue.
// The command buffer is freed whether or not this succeeds. A failed vkEndCommandBuffer skips the
// submit through the short-circuit.
bool VulkanDevice::copyBufferRangeOnce(VkBuffer source, VkDeviceSize sourceOffset, VkBuffer destination,
                                       VkDeviceSize destinationOffset, VkDeviceSize size) const {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!beginOneTimeCommands(device_, commandPool_, cb)) return false;
    VkBufferCopy region{sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(cb, source, destination, 1, &region);
    const bool ok = vkEndCommandBuffer(cb) == VK_SUCCESS && submitOnce(cb);
    vkFreeCommandBuffers(device_, commandPool_, 1, &cb);
    return ok;
}

bool VulkanDevice::copyThroughStaging(const void* source, void* target, VkDeviceSize size, VkBuffer deviceBuffer) const {
    // The staging buffer is at most kBufferStagingBytes. Example: 40 MiB moves in pieces of 16, 16
    // and 8 MiB at offsets 0, 16 and 32 MiB, each its own submit-and-wait.
    const VkDeviceSize pieceBytes = std::min(size, kBufferStagingBytes);
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    // It carries both transfer bits because one staging buffer serves uploads and read-backs.
    // Coherent memory means no flush or invalidate is needed around the memcpys.
    if (!createBuffer(pieceBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                      stagingMemory)) {
        return false;
    }
    void* mapped = nullptr;
    bool ok = vkMapMemory(device_, stagingMemory, 0, pieceBytes, 0, &mapped) == VK_SUCCESS;
    // The mapping made once before the loop is reused for every piece, and the loop stops at the
    // first failed piece through ok.
    for (VkDeviceSize offset = 0; ok && offset < size; offset += pieceBytes) {
        const VkDeviceSize bytes = std::min(pieceBytes, size - offset);
        if (source != nullptr) {
            // copyBufferRangeOnce waits for the queue, so the GPU has read this piece before the
            // next memcpy overwrites the staging bytes.
            std::memcpy(mapped, static_cast<const char*>(source) + offset, static_cast<std::size_t>(bytes));
            ok = copyBufferRangeOnce(staging, 0, deviceBuffer, offset, bytes);
        } else {
            // For a read the GPU copy runs and is waited on first; only then are the staged bytes
            // copied out.
            ok = copyBufferRangeOnce(deviceBuffer, offset, staging, 0, bytes);
            if (ok) std::memcpy(static_cast<char*>(target) + offset, mapped, static_cast<std::size_t>(bytes));
        }
    }
    // Unmapped only when the map succeeded, before the buffer is freed.
    if (mapped != nullptr) vkUnmapMemory(device_, stagingMemory);
    destroyBuffer(staging, stagingMemory);
    return ok;
}

// TRANSFER_DST lets staged uploads land in the buffer; TRANSFER_SRC lets readBuffer copy out of it
// later.
bool VulkanDevice::uploadToBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                  VkDeviceMemory& memory) const {
    // Readable back later through a copy, for memory the CPU cannot map.
    if (!createBuffer(size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer, memory)) {
        return false;
    }
    bool copied = false;
    if (hostMappable(buffer)) {
        // Device memory the CPU sees (a unified-memory or software GPU): the
        // bytes go straight in, with no staging copy beside them.
        void* mapped = nullptr;
        // The type is host-coherent (checked by hostMappable), so nothing is flushed after the
        // memcpy.
        if (vkMapMemory(device_, memory, 0, size, 0, &mapped) == VK_SUCCESS) {
            std::memcpy(mapped, data, static_cast<std::size_t>(size));
            vkUnmapMemory(device_, memory);
            copied = true;
        }
    } else {
        copied = copyThroughStaging(data, nullptr, size, buffer);
    }
    if (!copied) destroyBuffer(buffer, memory);  // a failed upload keeps nothing
    return copied;
}

// A zero size returns true without touching the buffer. Otherwise it takes the same path
// uploadToBuffer chose, mapping directly or staging, since both decide through hostMappable.
bool VulkanDevice::readBuffer(VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize size, void* out) const {
    if (size == 0) return true;
    if (!hostMappable(buffer)) return copyThroughStaging(nullptr, out, size, buffer);
    void* mapped = nullptr;
    if (vkMapMemory(device_, memory, 0, size, 0, &mapped) != VK_SUCCESS) return false;
    std::memcpy(out, mapped, static_cast<std::size_t>(size));
    vkUnmapMemory(device_, memory);
    return true;
}

void VulkanDevice::destroyHostBuffer(HostBuffer& record) const {
    // Unmaps before freeing, and only when a mapping exists. Capacity 0 makes growHostBuffer's
    // size check fail, so the next call rebuilds the buffer.
    if (device_ != VK_NULL_HANDLE && record.memory && record.mapped) vkUnmapMemory(device_, record.memory);
    destroyBuffer(record.buffer, record.memory);
    record.mapped = nullptr;
    record.capacity = 0;
}

bool VulkanDevice::growHostBuffer(HostBuffer& record, VkDeviceSize size, VkBufferUsageFlags usage) const {
    // Grows to a power-of-two multiple of 256 bytes with a 256-byte minimum. Example: size 1000
    // gives 256, then 512, then 1024; size 0 gives 256. Old contents are not carried over when a
    // buffer is replaced.
    const VkDeviceSize required = std::max<VkDeviceSize>(size, 256);
    if (record.buffer != VK_NULL_HANDLE && record.capacity >= required) return true;
    destroyHostBuffer(record);
    VkDeviceSize capacity = 256;
    while (capacity < required) capacity *= 2;
    if (!createBuffer(capacity, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      record.buffer, record.memory)) {
        // A failed create leaves the record in its default state, with nothing mapped and no
        // capacity.
        record = HostBuffer{};
        return false;
    }
    // The whole buffer is mapped once and stays mapped through record.mapped until
    // destroyHostBuffer.
    if (vkMapMemory(device_, record.memory, 0, VK_WHOLE_SIZE, 0, &record.mapped) != VK_SUCCESS) {
        record.mapped = nullptr;
        destroyHostBuffer(record);
        record = HostBuffer{};
        return false;
    }
    record.capacity = capacity;
    return true;
}

// Device-local memory is allocated here directly rather than through allocateMemory, so no
// device-group mask is chained. Every failure path releases what was made so far and nulls both
// handles.
bool VulkanDevice::createImage2D(VkExtent2D extent, VkFormat format, VkImageUsageFlags usage, VkImage& image,
                                 VkDeviceMemory& memory) const {
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    const VkImageCreateInfo info = imageInfo2D(extent, format, 1, usage);
    if (vkCreateImage(device_, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, image, &requirements);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    try {
        alloc.memoryTypeIndex = findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    } catch (const std::exception& e) {
        // Unlike allocateMemory, this prints the lookup failure before returning false.
        std::cerr << e.what() << '\n';
        vkDestroyImage(device_, image, nullptr);
        image = VK_NULL_HANDLE;
        return false;
    }
    if (vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        vkDestroyImage(device_, image, nullptr);
        image = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(device_, image, memory, 0) != VK_SUCCESS) {
        vkDestroyImage(device_, image, nullptr);
        vkFreeMemory(device_, memory, nullptr);
        image = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

VkImageView VulkanDevice::createView(VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                     std::uint32_t levels) const {
    return createImageView2D(device_, image, format, aspect, levels);
}

// Only optimal-tiling features are checked, and every requested bit must be present; an empty
// features mask returns true.
bool VulkanDevice::formatHasFeatures(VkFormat format, VkFormatFeatureFlags features) const {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &props);
    return (props.optimalTilingFeatures & features) == features;
}

} // namespace halvek
