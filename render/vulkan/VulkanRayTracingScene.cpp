// The hardware ray-query road's per-frame scene: the frame's boxes as one
// bottom-level acceleration structure under a one-instance top level, bound
// as binding 7 of the slot's scene set.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <cstring>

#include "render/raytracing/SoftwareRayTracing.h"

namespace halvek {

// Builds a hardware ray-query scene for the context's current frame slot: the frame's boxes become
// one bottom-level acceleration structure, referenced by a single instance in a top-level
// structure, written to binding 7 of the slot's scene descriptor set. loadBufferDeviceAddress
// tries the core address function, then the KHR one, and returns 0 when neither exists.
// createDeviceAddressBuffer wraps createBuffer, and every buffer the scene needs goes through it.
// uploadHardwareRayTracingScene reads frameSlot_ and slots_, destroys the slot's previous scene,
// then records the builds into the given command buffer.
std::uint64_t loadBufferDeviceAddress(VkDevice device, VkBuffer buffer) {
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = buffer;
    if (auto core = reinterpret_cast<PFN_vkGetBufferDeviceAddress>(vkGetDeviceProcAddr(device, "vkGetBufferDeviceAddress"))) {
        return core(device, &info);
    }
    if (auto khr = reinterpret_cast<PFN_vkGetBufferDeviceAddressKHR>(
            vkGetDeviceProcAddr(device, "vkGetBufferDeviceAddressKHR"))) {
        return khr(device, &info);
    }
    return 0;
}

// Adds the device-address usage and allocate flag and raises small requests to 256 bytes; for
// example a 64-byte request allocates 256.
bool VulkanContext::createDeviceAddressBuffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                              VkMemoryPropertyFlags properties, VkBuffer& buffer,
                                              VkDeviceMemory& memory) {
    return createBuffer(std::max<VkDeviceSize>(size, 256), usage | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                        properties, buffer, memory, VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT);
}

// Needs the acceleration-structure functions already loaded into the context; returns false when
// any build-time one is null.
bool VulkanContext::uploadHardwareRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer cb) {
    // Destruction is not checked here; only the functions used to size, create, build and address
    // structures are.
    if (!vkCreateAccelerationStructure_ || !vkCmdBuildAccelerationStructures_ ||
        !vkGetAccelerationStructureBuildSizes_ || !vkGetAccelerationStructureDeviceAddress_) {
        return false;
    }
    // With no boxes a single tiny box is placed at 100000 on each axis, so the bottom level always
    // has a primitive to build.
    std::vector<SoftwareRtBox> boxes = buildSoftwareRtAabbs(prepared);
    if (boxes.empty()) {
        SoftwareRtBox far;
        far.minimum = glm::vec4(100000.0f, 100000.0f, 100000.0f, 0.0f);
        far.maximum = glm::vec4(100000.1f, 100000.1f, 100000.1f, 0.0f);
        boxes.push_back(far);
    }
    // The scene belongs to frameSlot_, and the slot's previous structures are destroyed before
    // reuse, so that slot's earlier GPU work must be complete.
    FrameSlot& slot = slots_[frameSlot_];
    RayTracingScene& scene = slot.rayTracing;
    destroyRayTracingScene(scene);

    const VkMemoryPropertyFlags hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Maps the whole allocation but copies only the given bytes; coherent memory needs no flush.
    const auto fill = [this](VkDeviceMemory memory, const void* data, std::size_t bytes) {
        void* mapped = nullptr;
        if (vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return false;
        std::memcpy(mapped, data, bytes);
        vkUnmapMemory(device_, memory);
        return true;
    };

    // Geometry: 24-byte min/max records.
    std::vector<VkAabbPositionsKHR> aabbs;
    aabbs.reserve(boxes.size());
    for (const auto& box : boxes) {
        aabbs.push_back({box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z});
    }
    // Six floats per box: two boxes give 48 bytes, and the 24-byte floor is the one-box size.
    const VkDeviceSize geometryBytes = std::max<VkDeviceSize>(aabbs.size() * sizeof(VkAabbPositionsKHR), 24);
    if (!createDeviceAddressBuffer(geometryBytes, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
                                   hostVisible, scene.geometryBuffer, scene.geometryMemory) ||
        !fill(scene.geometryMemory, aabbs.data(), aabbs.size() * sizeof(VkAabbPositionsKHR))) {
        return false;
    }

    VkPhysicalDeviceAccelerationStructurePropertiesKHR asProps{};
    asProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &asProps;
    vkGetPhysicalDeviceProperties2(physicalDevice_, &props2);
    // Scratch alignment is the device minimum or 256, whichever is larger.
    const VkDeviceSize alignment = std::max<VkDeviceSize>(256, asProps.minAccelerationStructureScratchOffsetAlignment);

    // Builds one structure of the given geometry into (buffer, structure, scratch).
    const auto build = [&](VkAccelerationStructureTypeKHR type, const VkAccelerationStructureGeometryKHR& geometry,
                           std::uint32_t primitives, VkBuffer& buffer, VkDeviceMemory& memory,
                           VkAccelerationStructureKHR& structure, VkBuffer& scratch, VkDeviceMemory& scratchMemory) {
        VkAccelerationStructureBuildGeometryInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
        info.type = type;
        info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
        info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.geometryCount = 1;
        info.pGeometries = &geometry;
        VkAccelerationStructureBuildSizesInfoKHR sizes{};
        sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
        vkGetAccelerationStructureBuildSizes_(device_, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                              &primitives, &sizes);
        // Storage for the structure is device-local and sized by the earlier size query.
        if (!createDeviceAddressBuffer(sizes.accelerationStructureSize,
                                       VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                                           VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer, memory)) {
            return false;
        }
        VkAccelerationStructureCreateInfoKHR create{};
        create.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
        create.buffer = buffer;
        create.size = sizes.accelerationStructureSize;
        create.type = type;
        if (vkCreateAccelerationStructure_(device_, &create, nullptr, &structure) != VK_SUCCESS) {
            structure = VK_NULL_HANDLE;
            return false;
        }
        // Adding one alignment to the scratch size leaves room for rounding the address up below.
        if (!createDeviceAddressBuffer(sizes.buildScratchSize + alignment, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, scratch, scratchMemory)) {
            return false;
        }
        const std::uint64_t scratchAddress = loadBufferDeviceAddress(device_, scratch);
        if (scratchAddress == 0) return false;
        info.dstAccelerationStructure = structure;
        // With alignment 256, an address of 0x2080 rounds to 0x2100, using 128 of the 256 spare
        // bytes.
        info.scratchData.deviceAddress = (scratchAddress + alignment - 1) / alignment * alignment;
        VkAccelerationStructureBuildRangeInfoKHR range{};
        range.primitiveCount = primitives;
        const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
        // Recorded, not executed: the structure holds data only after cb runs.
        vkCmdBuildAccelerationStructures_(cb, 1, &info, &ranges);
        return true;
    };

    VkAccelerationStructureGeometryKHR bottom{};
    bottom.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    bottom.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
    bottom.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    bottom.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
    // A zero address means no address function was found, which fails the upload before building.
    bottom.geometry.aabbs.data.deviceAddress = loadBufferDeviceAddress(device_, scene.geometryBuffer);
    bottom.geometry.aabbs.stride = sizeof(VkAabbPositionsKHR);
    if (bottom.geometry.aabbs.data.deviceAddress == 0 ||
        !build(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, bottom, static_cast<std::uint32_t>(aabbs.size()),
               scene.bottomBuffer, scene.bottomMemory, scene.bottomLevel, scene.bottomScratch,
               scene.bottomScratchMemory)) {
        return false;
    }
    // The top-level build reads the bottom level, so its writes must be visible to the next build
    // stage.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);

    // One identity-transform instance with mask 0xFF that references the bottom level by device
    // address.
    VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    addressInfo.accelerationStructure = scene.bottomLevel;
    VkAccelerationStructureInstanceKHR instance{};
    instance.transform.matrix[0][0] = 1.0f;
    instance.transform.matrix[1][1] = 1.0f;
    instance.transform.matrix[2][2] = 1.0f;
    instance.instanceCustomIndex = 0;
    instance.mask = 0xFF;
    instance.instanceShaderBindingTableRecordOffset = 0;
    instance.flags = VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR;
    // The reference is the bottom level's device address, valid once the structure is created even
    // though its build is still pending in cb.
    instance.accelerationStructureReference = vkGetAccelerationStructureDeviceAddress_(device_, &addressInfo);
    if (!createDeviceAddressBuffer(sizeof(instance), VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
                                   hostVisible, scene.instanceBuffer, scene.instanceMemory) ||
        !fill(scene.instanceMemory, &instance, sizeof(instance))) {
        return false;
    }

    VkAccelerationStructureGeometryKHR top{};
    top.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    top.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    top.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    top.geometry.instances.data.deviceAddress = loadBufferDeviceAddress(device_, scene.instanceBuffer);
    // One instance, so the top-level build has a primitive count of 1.
    if (top.geometry.instances.data.deviceAddress == 0 ||
        !build(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, top, 1, scene.topBuffer, scene.topMemory, scene.topLevel,
               scene.topScratch, scene.topScratchMemory)) {
        return false;
    }
    // The same barrier, retargeted so fragment shaders read the completed top level.
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);

    VkWriteDescriptorSetAccelerationStructureKHR asWrite{};
    asWrite.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    asWrite.accelerationStructureCount = 1;
    asWrite.pAccelerationStructures = &scene.topLevel;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.pNext = &asWrite;
    // Writes into the current slot's scene set, whose layout must declare binding 7 as an
    // acceleration structure.
    write.dstSet = slot.scene.descriptorSet;
    write.dstBinding = 7;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    return true;
}

} // namespace halvek
