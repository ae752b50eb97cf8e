// The hardware ray-query road's per-frame scene: the frame's boxes as one
// bottom-level acceleration structure under a one-instance top level, bound
// as binding 7 of the slot's scene set.
#include "render/vulkan/VulkanRayTracing.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "render/raytracing/SoftwareRayTracing.h"
#include "render/vulkan/RenderHooks.h"
#include "render/vulkan/VulkanDevice.h"

namespace halvek {

// Keeps the ray-tracing settings and their resolved status, and for hardware ray queries builds a
// per-frame-slot scene: the frame's boxes become one bottom-level acceleration structure,
// referenced by a single instance in a top-level structure, written to binding 7 of the slot's
// scene set. configure must run first because it probes capabilities that applySettings reuses;
// loadFunctions must succeed before upload can build anything. upload tears down the slot's
// previous scene before rebuilding it, and destroy releases every slot and then forgets the loaded
// functions. loadBufferDeviceAddress looks up the core entry point first, then the KHR one, on
// each call, and returns 0 when neither is present; callers treat 0 as failure.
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

// Capabilities are probed only here, so later settings changes resolve against the same hardware
// result.
void VulkanRayTracing::configure(const RayTracingSettings& settings) {
    settings_ = settings;
    capabilities_ = probeHardwareRayTracing();
    status_ = renderhooks::resolveRayTracing(settings_, capabilities_);
}

// Resolves the new settings first so a rejected change leaves settings_ and status_ untouched.
bool VulkanRayTracing::applySettings(const RayTracingSettings& settings, std::string& message) {
    const RayTracingStatus next = renderhooks::resolveRayTracing(settings, capabilities_);
    // Same test as hardwareLive, applied to the current and the candidate status.
    const bool hardwareNow = status_.active && status_.resolvedPath == 2;
    const bool hardwareNext = next.active && next.resolvedPath == 2;
    // Switching the hardware road on or off is refused with a message; any other change is applied
    // live.
    if (hardwareNow != hardwareNext) {
        message = "Hardware RT device mode changed; restart editor renderer required";
        return false;
    }
    // The message reports the resolved mode together with the requested quality.
    settings_ = settings;
    status_ = next;
    message = "RT live: " + renderhooks::rayTracingModeText(next.resolvedPath) + " / " +
              renderhooks::rayTracingQualityText(settings.quality);
    return true;
}

// Each pointer comes from the device, so this needs a created VkDevice; a missing extension leaves
// one null.
bool VulkanRayTracing::loadFunctions(VkDevice device) {
    vkCreateAccelerationStructure_ = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
        vkGetDeviceProcAddr(device, "vkCreateAccelerationStructureKHR"));
    vkDestroyAccelerationStructure_ = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
        vkGetDeviceProcAddr(device, "vkDestroyAccelerationStructureKHR"));
    vkGetAccelerationStructureBuildSizes_ = reinterpret_cast<PFN_vkGetAccelerationStructureBuildSizesKHR>(
        vkGetDeviceProcAddr(device, "vkGetAccelerationStructureBuildSizesKHR"));
    vkCmdBuildAccelerationStructures_ = reinterpret_cast<PFN_vkCmdBuildAccelerationStructuresKHR>(
        vkGetDeviceProcAddr(device, "vkCmdBuildAccelerationStructuresKHR"));
    vkGetAccelerationStructureDeviceAddress_ = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
        vkGetDeviceProcAddr(device, "vkGetAccelerationStructureDeviceAddressKHR"));
    // All five entry points are required; one missing pointer fails the whole load after logging.
    if (!vkCreateAccelerationStructure_ || !vkDestroyAccelerationStructure_ ||
        !vkGetAccelerationStructureBuildSizes_ || !vkCmdBuildAccelerationStructures_ ||
        !vkGetAccelerationStructureDeviceAddress_) {
        std::cerr << "[RayTracing] Hardware function loading failed\n";
        return false;
    }
    return true;
}

// Structures are destroyed before the buffers that back them; with no device or no destroy
// function the structures are only forgotten, while the buffers are still released.
void VulkanRayTracing::destroyScene(const VulkanDevice& device, Scene& scene) {
    const VkDevice vk = device.device();
    if (vk != VK_NULL_HANDLE && vkDestroyAccelerationStructure_) {
        if (scene.bottomLevel) vkDestroyAccelerationStructure_(vk, scene.bottomLevel, nullptr);
        if (scene.topLevel) vkDestroyAccelerationStructure_(vk, scene.topLevel, nullptr);
    }
    scene.bottomLevel = VK_NULL_HANDLE;
    scene.topLevel = VK_NULL_HANDLE;
    // Frees the AABB data, both structure buffers, both scratch buffers and the instance buffer.
    device.destroyBuffer(scene.geometryBuffer, scene.geometryMemory);
    device.destroyBuffer(scene.bottomBuffer, scene.bottomMemory);
    device.destroyBuffer(scene.topBuffer, scene.topMemory);
    device.destroyBuffer(scene.bottomScratch, scene.bottomScratchMemory);
    device.destroyBuffer(scene.topScratch, scene.topScratchMemory);
    device.destroyBuffer(scene.instanceBuffer, scene.instanceMemory);
}

// Scenes are destroyed before the pointers are cleared because destroyScene needs the destroy
// function.
void VulkanRayTracing::destroy(const VulkanDevice& device) {
    for (Scene& scene : scenes_) destroyScene(device, scene);
    // Nulled pointers make a later upload fail at its function check until loadFunctions runs
    // again.
    vkCreateAccelerationStructure_ = nullptr;
    vkDestroyAccelerationStructure_ = nullptr;
    vkGetAccelerationStructureBuildSizes_ = nullptr;
    vkCmdBuildAccelerationStructures_ = nullptr;
    vkGetAccelerationStructureDeviceAddress_ = nullptr;
}

// Records the builds into cb, so the structures exist on the GPU only after that buffer executes;
// returns true without work off the hardware road.
bool VulkanRayTracing::upload(const VulkanDevice& gpu, const PreparedRenderFrame& prepared, VkCommandBuffer cb,
                              std::uint32_t slot, VkDescriptorSet sceneSet) {
    if (!hardwareLive()) return true;
    const VkDevice vk = gpu.device();
    // A buffer with a device address (at least 256 bytes).
    const auto createDeviceAddressBuffer = [&gpu](VkDeviceSize size, VkBufferUsageFlags usage,
                                                  VkMemoryPropertyFlags properties, VkBuffer& buffer,
                                                  VkDeviceMemory& memory) {
        // Every buffer here gets a device address and at least 256 bytes; for example a 24-byte
        // request still allocates 256.
        return gpu.createBuffer(std::max<VkDeviceSize>(size, 256), usage | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                properties, buffer, memory, VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT);
    };
    // The destroy function is not needed to build, so it is not checked here.
    if (!vkCreateAccelerationStructure_ || !vkCmdBuildAccelerationStructures_ ||
        !vkGetAccelerationStructureBuildSizes_ || !vkGetAccelerationStructureDeviceAddress_) {
        return false;
    }
    // An empty frame gets one tiny box placed at 100000 on each axis, so the bottom-level build
    // always has at least one primitive.
    std::vector<SoftwareRtBox> boxes = buildSoftwareRtAabbs(prepared);
    if (boxes.empty()) {
        SoftwareRtBox far;
        far.minimum = glm::vec4(100000.0f, 100000.0f, 100000.0f, 0.0f);
        far.maximum = glm::vec4(100000.1f, 100000.1f, 100000.1f, 0.0f);
        boxes.push_back(far);
    }
    // The slot's old structures are destroyed here, so the command buffer that last used this slot
    // must have finished executing.
    Scene& scene = scenes_[slot];
    destroyScene(gpu, scene);

    const VkMemoryPropertyFlags hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Memory is host-visible and coherent, so a map, copy and unmap is enough with no flush.
    const auto fill = [vk](VkDeviceMemory memory, const void* data, std::size_t bytes) {
        void* mapped = nullptr;
        if (vkMapMemory(vk, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return false;
        std::memcpy(mapped, data, bytes);
        vkUnmapMemory(vk, memory);
        return true;
    };

    // Geometry: 24-byte min/max records.
    std::vector<VkAabbPositionsKHR> aabbs;
    aabbs.reserve(boxes.size());
    for (const auto& box : boxes) {
        aabbs.push_back({box.minimum.x, box.minimum.y, box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z});
    }
    // Each VkAabbPositionsKHR is six floats (24 bytes); three boxes need 72 bytes, and the 24-byte
    // floor is the one-box size.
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
    vkGetPhysicalDeviceProperties2(gpu.physical(), &props2);
    // Scratch addresses must be aligned to the device minimum; 256 is used when that minimum is
    // smaller.
    const VkDeviceSize alignment = std::max<VkDeviceSize>(256, asProps.minAccelerationStructureScratchOffsetAlignment);

    // Builds one structure of the given geometry into (buffer, structure, scratch).
    const auto build = [&](VkAccelerationStructureTypeKHR type, const VkAccelerationStructureGeometryKHR& geometry,
                           std::uint32_t primitives, VkBuffer& buffer, VkDeviceMemory& memory,
                           VkAccelerationStructureKHR& structure, VkBuffer& scratch, VkDeviceMemory& scratchMemory) {
        // Takes the geometry by reference and records a build that reads it from device addresses;
        // scratch and storage buffers go into the caller's scene fields so destroyScene can free
        // them.
        VkAccelerationStructureBuildGeometryInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
        info.type = type;
        // A fresh build each frame favouring trace speed; there is no update mode.
        info.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
        info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
        info.geometryCount = 1;
        info.pGeometries = &geometry;
        VkAccelerationStructureBuildSizesInfoKHR sizes{};
        sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
        // Queries storage and scratch sizes for this primitive count before any allocation.
        vkGetAccelerationStructureBuildSizes_(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                              &primitives, &sizes);
        // The structure's storage lives in this device-local buffer, created with the reported
        // size.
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
        if (vkCreateAccelerationStructure_(vk, &create, nullptr, &structure) != VK_SUCCESS) {
            structure = VK_NULL_HANDLE;
            return false;
        }
        // One extra alignment of scratch lets the address be rounded up without running past the
        // end.
        if (!createDeviceAddressBuffer(sizes.buildScratchSize + alignment, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, scratch, scratchMemory)) {
            return false;
        }
        const std::uint64_t scratchAddress = loadBufferDeviceAddress(vk, scratch);
        if (scratchAddress == 0) return false;
        info.dstAccelerationStructure = structure;
        // Rounds the scratch address up: with alignment 256 and address 0x1010,
        // (0x1010+255)/256*256 gives 0x1100, skipping 240 bytes of the extra 256.
        info.scratchData.deviceAddress = (scratchAddress + alignment - 1) / alignment * alignment;
        VkAccelerationStructureBuildRangeInfoKHR range{};
        range.primitiveCount = primitives;
        const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
        // One build info and one range of primitives; the range starts at offset 0 of the
        // geometry.
        vkCmdBuildAccelerationStructures_(cb, 1, &info, &ranges);
        return true;
    };

    // AABB geometry marked opaque, with records packed at a stride equal to their size.
    VkAccelerationStructureGeometryKHR bottom{};
    bottom.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    bottom.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
    bottom.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    bottom.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
    bottom.geometry.aabbs.data.deviceAddress = loadBufferDeviceAddress(vk, scene.geometryBuffer);
    bottom.geometry.aabbs.stride = sizeof(VkAabbPositionsKHR);
    // A zero address means neither address function exists, so the build is not attempted.
    if (bottom.geometry.aabbs.data.deviceAddress == 0 ||
        !build(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, bottom, static_cast<std::uint32_t>(aabbs.size()),
               scene.bottomBuffer, scene.bottomMemory, scene.bottomLevel, scene.bottomScratch,
               scene.bottomScratchMemory)) {
        return false;
    }
    // The top-level build reads the bottom level, so the bottom-level write must finish first.
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &barrier, 0, nullptr, 0,
                         nullptr);

    VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    addressInfo.accelerationStructure = scene.bottomLevel;
    // Identity 3x4 transform: only the diagonal is set and the rest stays zero from value
    // initialisation.
    VkAccelerationStructureInstanceKHR instance{};
    instance.transform.matrix[0][0] = 1.0f;
    instance.transform.matrix[1][1] = 1.0f;
    instance.transform.matrix[2][2] = 1.0f;
    instance.instanceCustomIndex = 0;
    // Mask 0xFF lets this instance match any ray cull mask.
    instance.mask = 0xFF;
    instance.instanceShaderBindingTableRecordOffset = 0;
    instance.flags = VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR;
    // The instance points at the bottom level by its device address.
    instance.accelerationStructureReference = vkGetAccelerationStructureDeviceAddress_(vk, &addressInfo);
    // Instance data is a single record, well under the 256-byte floor.
    if (!createDeviceAddressBuffer(sizeof(instance), VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR,
                                   hostVisible, scene.instanceBuffer, scene.instanceMemory) ||
        !fill(scene.instanceMemory, &instance, sizeof(instance))) {
        return false;
    }

    VkAccelerationStructureGeometryKHR top{};
    top.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    top.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    top.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    top.geometry.instances.data.deviceAddress = loadBufferDeviceAddress(vk, scene.instanceBuffer);
    // Top level holds exactly one instance, hence a primitive count of 1.
    if (top.geometry.instances.data.deviceAddress == 0 ||
        !build(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, top, 1, scene.topBuffer, scene.topMemory, scene.topLevel,
               scene.topScratch, scene.topScratchMemory)) {
        return false;
    }
    // Reuses the barrier so fragment shaders read the finished top level.
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);

    // The descriptor write happens on the host at once, unlike the builds, which wait for cb to
    // execute.
    VkWriteDescriptorSetAccelerationStructureKHR asWrite{};
    asWrite.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    asWrite.accelerationStructureCount = 1;
    asWrite.pAccelerationStructures = &scene.topLevel;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.pNext = &asWrite;
    write.dstSet = sceneSet;
    // Binding 7 of the scene set must be declared as an acceleration-structure binding in the
    // scene layout.
    write.dstBinding = 7;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(vk, 1, &write, 0, nullptr);
    return true;
}

} // namespace halvek
