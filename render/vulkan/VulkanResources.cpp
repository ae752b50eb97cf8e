// GPU resources that outlive a frame: buffers, the mesh and texture tables,
// descriptor objects, the built-in geometry, shader modules and the material
// pipeline.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include "render/resources/GeometryKit.h"
#include "render/resources/TextureMath.h"
#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/ImageCreation.h"
#include "render/vulkan/OneTimeCommands.h"
#include "render/vulkan/ShaderFiles.h"
#include "render/vulkan/ShaderModule.h"

namespace halvek {

namespace {
VkFormat vulkanTextureFormat(std::uint8_t code) {
    switch (code) {
    case 0: return VK_FORMAT_R8G8B8A8_SRGB;
    case 1: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case 2: return VK_FORMAT_BC3_SRGB_BLOCK;
    case 3: return VK_FORMAT_BC5_UNORM_BLOCK;
    case 4: return VK_FORMAT_BC7_SRGB_BLOCK;
    case 5: return VK_FORMAT_R8G8B8A8_UNORM;
    default: return VK_FORMAT_UNDEFINED;
    }
}

bool isRgbaCode(std::uint8_t code) { return code == 0 || code == 5; }

void refuse(const std::string& what) { std::cerr << "[Renderer] " << what << '\n'; }
} // namespace

void VulkanContext::destroyBuffer(VkBuffer& buffer, VkDeviceMemory& memory) {
    if (device_ != VK_NULL_HANDLE) {
        if (buffer) vkDestroyBuffer(device_, buffer, nullptr);
        if (memory) vkFreeMemory(device_, memory, nullptr);
    }
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

bool VulkanContext::allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                                   VkMemoryAllocateFlags allocateFlags, VkDeviceMemory& memory) {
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
    if (linkedDeviceGroup()) {
        flags.flags |= VK_MEMORY_ALLOCATE_DEVICE_MASK_BIT;
        flags.deviceMask = deviceMask_;
    }
    if (flags.flags != 0) alloc.pNext = &flags;
    if (vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanContext::createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                 VkBuffer& buffer, VkDeviceMemory& memory, VkMemoryAllocateFlags allocateFlags) {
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

bool VulkanContext::submitOnce(VkCommandBuffer commandBuffer) {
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
    const bool submitted = vkQueueSubmit(graphicsQueue_, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS;
    const bool idle = vkQueueWaitIdle(graphicsQueue_) == VK_SUCCESS;
    return submitted && idle;
}

bool VulkanContext::copyBufferOnce(VkBuffer source, VkBuffer destination, VkDeviceSize size) {
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!beginOneTimeCommands(device_, commandPool_, cb)) return false;
    VkBufferCopy region{0, 0, size};
    vkCmdCopyBuffer(cb, source, destination, 1, &region);
    const bool ok = vkEndCommandBuffer(cb) == VK_SUCCESS && submitOnce(cb);
    vkFreeCommandBuffers(device_, commandPool_, 1, &cb);
    return ok;
}

bool VulkanContext::uploadToBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                   VkDeviceMemory& memory) {
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    if (!createBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                      stagingMemory)) {
        return false;
    }
    void* mapped = nullptr;
    if (vkMapMemory(device_, stagingMemory, 0, size, 0, &mapped) != VK_SUCCESS) {
        destroyBuffer(staging, stagingMemory);
        return false;
    }
    std::memcpy(mapped, data, static_cast<std::size_t>(size));
    vkUnmapMemory(device_, stagingMemory);
    if (!createBuffer(size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer,
                      memory)) {
        destroyBuffer(staging, stagingMemory);
        return false;
    }
    const bool copied = copyBufferOnce(staging, buffer, size);
    destroyBuffer(staging, stagingMemory);
    if (!copied) destroyBuffer(buffer, memory);  // a failed upload keeps nothing
    return copied;
}

void VulkanContext::destroyHostBuffer(HostBuffer& record) {
    if (device_ != VK_NULL_HANDLE && record.memory && record.mapped) vkUnmapMemory(device_, record.memory);
    destroyBuffer(record.buffer, record.memory);
    record.mapped = nullptr;
    record.capacity = 0;
}

bool VulkanContext::growHostBuffer(HostBuffer& record, VkDeviceSize size, VkBufferUsageFlags usage) {
    const VkDeviceSize required = std::max<VkDeviceSize>(size, 256);
    if (record.buffer != VK_NULL_HANDLE && record.capacity >= required) return true;
    destroyHostBuffer(record);
    VkDeviceSize capacity = 256;
    while (capacity < required) capacity *= 2;
    if (!createBuffer(capacity, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      record.buffer, record.memory)) {
        record = HostBuffer{};
        return false;
    }
    if (vkMapMemory(device_, record.memory, 0, VK_WHOLE_SIZE, 0, &record.mapped) != VK_SUCCESS) {
        record.mapped = nullptr;
        destroyHostBuffer(record);
        record = HostBuffer{};
        return false;
    }
    record.capacity = capacity;
    return true;
}

std::uint32_t VulkanContext::uploadMesh(const MeshData& mesh) {
    if (device_ == VK_NULL_HANDLE || mesh.vertices.empty() || mesh.indices.empty()) return 0;
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount > 0xFFFFFFFFull || mesh.indices.size() > 0xFFFFFFFFull) {
        refuse("Mesh upload refused: too many vertices or indices");
        return 0;
    }
    for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
        if (mesh.indices[i] >= vertexCount) {
            refuse("Mesh upload refused: index " + std::to_string(mesh.indices[i]) + " at position " +
                   std::to_string(i) + " is out of range for " + std::to_string(vertexCount) + " vertices");
            return 0;
        }
    }
    MeshRecord record;
    const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(vertexCount) * sizeof(Vertex);
    const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(mesh.indices.size()) * sizeof(std::uint32_t);
    if (!uploadToBuffer(mesh.vertices.data(), vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, record.vertexBuffer,
                        record.vertexMemory)) {
        return 0;
    }
    if (!uploadToBuffer(mesh.indices.data(), indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, record.indexBuffer,
                        record.indexMemory)) {
        destroyBuffer(record.vertexBuffer, record.vertexMemory);
        return 0;
    }
    record.indexCount = static_cast<std::uint32_t>(mesh.indices.size());
    const std::size_t triangles = mesh.indices.size() / 3;
    for (std::size_t i = 0; i < meshes_.size(); ++i) {
        if (meshes_[i].vertexBuffer == VK_NULL_HANDLE && meshes_[i].indexBuffer == VK_NULL_HANDLE) {
            meshes_[i] = record;
            std::cout << "[Renderer] Mesh upload DEVICE_LOCAL handle=" << (i + 1) << " (reused) verts=" << vertexCount
                      << " tris=" << triangles << '\n';
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    meshes_.push_back(record);
    std::cout << "[Renderer] Mesh upload DEVICE_LOCAL handle=" << meshes_.size() << " verts=" << vertexCount
              << " tris=" << triangles << '\n';
    return static_cast<std::uint32_t>(meshes_.size());
}

void VulkanContext::destroyMesh(std::uint32_t handle) {
    if (device_ == VK_NULL_HANDLE || handle == 0 || handle > meshes_.size()) return;
    MeshRecord& record = meshes_[handle - 1];
    if (record.vertexBuffer == VK_NULL_HANDLE && record.indexBuffer == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device_);
    destroyBuffer(record.vertexBuffer, record.vertexMemory);
    destroyBuffer(record.indexBuffer, record.indexMemory);
    record.indexCount = 0;
}

bool VulkanContext::imageFormatSampleable(VkFormat format) const {
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &props);
    return (props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) != 0;
}

std::uint32_t VulkanContext::uploadTexture(const TextureData& texture) {
    if (device_ == VK_NULL_HANDLE || texture.width < 1 || texture.height < 1 || texture.pixels.empty()) return 0;
    const VkFormat format = vulkanTextureFormat(texture.format);
    if (format == VK_FORMAT_UNDEFINED) {
        refuse("Texture upload refused: unknown format code " + std::to_string(texture.format));
        return 0;
    }
    if (!imageFormatSampleable(format)) {
        std::cerr << "[Renderer] Texture format unsupported by GPU: " << static_cast<int>(format) << '\n';
        return 0;
    }
    const auto width = static_cast<std::uint32_t>(texture.width);
    const auto height = static_cast<std::uint32_t>(texture.height);
    const std::uint32_t maxSide = gpuProperties_.limits.maxImageDimension2D;
    if (width > maxSide || height > maxSide) {
        refuse("Texture upload refused: " + std::to_string(width) + "x" + std::to_string(height) +
               " exceeds the GPU limit of " + std::to_string(maxSide));
        return 0;
    }
    const std::uint32_t fullChain = mipLevelCount(texture.width, texture.height);
    const bool blockCompressed = !isRgbaCode(texture.format);

    std::vector<std::uint8_t> generated;
    const std::vector<std::uint8_t>* data = &texture.pixels;
    std::uint32_t levels = 0;
    if (!blockCompressed) {
        const std::uint64_t baseBytes = static_cast<std::uint64_t>(width) * height * 4u;
        if (texture.pixels.size() < baseBytes) {
            refuse("Texture upload refused: RGBA data holds " + std::to_string(texture.pixels.size()) +
                   " bytes, " + std::to_string(baseBytes) + " needed");
            return 0;
        }
        try {
            generated = generateMipChain(texture, levels);
        } catch (const std::bad_alloc&) {
            refuse("Texture upload refused: out of memory building the mip chain");
            return 0;
        }
        data = &generated;
    } else {
        levels = texture.mipLevels;
        if (levels < 1 || levels > fullChain) {
            refuse("Texture upload refused: " + std::to_string(levels) + " mip levels for a " + std::to_string(width) +
                   "x" + std::to_string(height) + " image (full chain " + std::to_string(fullChain) + ")");
            return 0;
        }
    }

    // Packed level offsets, in 64-bit arithmetic.
    std::vector<VkBufferImageCopy> regions;
    std::uint64_t offset = 0;
    {
        std::uint32_t w = width;
        std::uint32_t h = height;
        for (std::uint32_t level = 0; level < levels; ++level) {
            VkBufferImageCopy region{};
            region.bufferOffset = offset;
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.imageExtent = {w, h, 1};
            regions.push_back(region);
            offset += textureByteSize(texture.format, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
        }
    }
    if (offset > data->size()) {
        refuse("Texture upload refused: " + std::to_string(levels) + " levels need " + std::to_string(offset) +
               " bytes, data holds " + std::to_string(data->size()));
        return 0;
    }
    if (texturePool_ == VK_NULL_HANDLE || texturePoolUsed_ >= kTexturePoolSets) {
        if (!texturePoolExhaustedLogged_) {
            refuse("Texture descriptor pool exhausted (" + std::to_string(kTexturePoolSets) +
                   " sets); further texture uploads fail");
            texturePoolExhaustedLogged_ = true;
        }
        return 0;
    }

    TextureRecord record;
    record.format = static_cast<std::uint32_t>(format);
    record.mipLevels = levels;
    record.blockCompressed = blockCompressed;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    const auto fail = [&]() -> std::uint32_t {
        if (cb) vkFreeCommandBuffers(device_, commandPool_, 1, &cb);
        destroyBuffer(staging, stagingMemory);
        if (record.view) vkDestroyImageView(device_, record.view, nullptr);
        if (record.image) vkDestroyImage(device_, record.image, nullptr);
        if (record.memory) vkFreeMemory(device_, record.memory, nullptr);
        return 0;
    };

    const VkDeviceSize stagingSize = data->size();
    if (!createBuffer(stagingSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                      stagingMemory)) {
        return fail();
    }
    void* mapped = nullptr;
    if (vkMapMemory(device_, stagingMemory, 0, stagingSize, 0, &mapped) != VK_SUCCESS) return fail();
    std::memcpy(mapped, data->data(), data->size());
    vkUnmapMemory(device_, stagingMemory);

    const VkImageCreateInfo imageInfo =
        imageInfo2D({width, height}, format, levels, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    if (vkCreateImage(device_, &imageInfo, nullptr, &record.image) != VK_SUCCESS) {
        record.image = VK_NULL_HANDLE;
        return fail();
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, record.image, &requirements);
    if (!allocateMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, record.memory)) return fail();
    if (vkBindImageMemory(device_, record.image, record.memory, 0) != VK_SUCCESS) return fail();

    if (!beginOneTimeCommands(device_, commandPool_, cb)) return fail();
    recordStagedImageCopy(cb, staging, record.image, levels, static_cast<std::uint32_t>(regions.size()),
                          regions.data());
    if (vkEndCommandBuffer(cb) != VK_SUCCESS || !submitOnce(cb)) return fail();
    vkFreeCommandBuffers(device_, commandPool_, 1, &cb);
    cb = VK_NULL_HANDLE;
    destroyBuffer(staging, stagingMemory);

    record.view = createView(record.image, format, VK_IMAGE_ASPECT_COLOR_BIT, levels);
    if (record.view == VK_NULL_HANDLE) return fail();

    VkDescriptorSetAllocateInfo setAlloc{};

    setAlloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setAlloc.descriptorPool = texturePool_;
    setAlloc.descriptorSetCount = 1;
    setAlloc.pSetLayouts = &textureLayout_;
    const VkResult setResult = vkAllocateDescriptorSets(device_, &setAlloc, &record.descriptorSet);
    if (setResult != VK_SUCCESS) {
        record.descriptorSet = VK_NULL_HANDLE;
        if (!texturePoolExhaustedLogged_) {
            refuse("Texture descriptor pool exhausted (" + std::to_string(kTexturePoolSets) +
                   " sets); further texture uploads fail");
            texturePoolExhaustedLogged_ = true;
        }
        return fail();
    }
    ++texturePoolUsed_;
    VkDescriptorImageInfo imageDescriptor{sampler_, record.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = record.descriptorSet;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageDescriptor;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    textures_.push_back(record);
    std::cout << "[Renderer] Texture upload " << (blockCompressed ? "BC" : "RGBA") << " " << width << "x" << height
              << " mips=" << levels << " handle=" << textures_.size() << '\n';
    return static_cast<std::uint32_t>(textures_.size());
}

std::uint64_t VulkanContext::textureId(std::uint32_t handle) const {
    if (handle == 0 || handle > textures_.size()) return 0;
    return reinterpret_cast<std::uint64_t>(textures_[handle - 1].descriptorSet);
}

bool VulkanContext::createDescriptorResources() {
    VkDescriptorSetLayoutBinding textureBinding{};
    textureBinding.binding = 0;
    textureBinding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    textureBinding.descriptorCount = 1;
    textureBinding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &textureBinding;
    if (vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &textureLayout_) != VK_SUCCESS) {
        textureLayout_ = VK_NULL_HANDLE;
        return false;
    }
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kTexturePoolSets};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kTexturePoolSets;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &texturePool_) != VK_SUCCESS) {
        texturePool_ = VK_NULL_HANDLE;
        return false;
    }
    texturePoolUsed_ = 0;
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.anisotropyEnable = samplerAnisotropy_ ? VK_TRUE : VK_FALSE;
    samplerInfo.maxAnisotropy = samplerAnisotropy_ ? std::min(gpuProperties_.limits.maxSamplerAnisotropy, 8.0f) : 1.0f;
    samplerInfo.compareEnable = VK_FALSE;
    samplerInfo.minLod = 0.0f;
    samplerInfo.maxLod = 16.0f;
    samplerInfo.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    if (vkCreateSampler(device_, &samplerInfo, nullptr, &sampler_) != VK_SUCCESS) {
        sampler_ = VK_NULL_HANDLE;
        return false;
    }
    if (!createSceneDescriptorSets()) return false;

    TextureData white;
    white.width = 1;
    white.height = 1;
    white.mipLevels = 1;
    white.format = 0;
    white.pixels = {255, 255, 255, 255};
    return uploadTexture(white) == 1;
}

bool VulkanContext::createSceneDescriptorSets() {
    const bool hardware = hardwareRayTracingLive();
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
    if (vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &sceneLayout_) != VK_SUCCESS) {
        sceneLayout_ = VK_NULL_HANDLE;
        return false;
    }
    std::vector<VkDescriptorPoolSize> sizes{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 10},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}};
    if (hardware) sizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2});
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kFramesInFlight;
    poolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &scenePool_) != VK_SUCCESS) {
        scenePool_ = VK_NULL_HANDLE;
        return false;
    }
    std::array<VkDescriptorSetLayout, kFramesInFlight> layouts{};
    layouts.fill(sceneLayout_);
    std::array<VkDescriptorSet, kFramesInFlight> sets{};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = scenePool_;
    alloc.descriptorSetCount = kFramesInFlight;
    alloc.pSetLayouts = layouts.data();
    if (vkAllocateDescriptorSets(device_, &alloc, sets.data()) != VK_SUCCESS) return false;
    for (std::uint32_t i = 0; i < kFramesInFlight; ++i) slots_[i].scene.descriptorSet = sets[i];
    return true;
}

bool VulkanContext::createGeometryKit() {
    std::vector<Vertex> vertices;
    GeometryKitRanges ranges;
    buildGeometryKitMeshes(vertices, ranges);
    boxRange_ = {ranges[0].firstVertex, ranges[0].vertexCount};
    cylinderRange_ = {ranges[1].firstVertex, ranges[1].vertexCount};
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(vertices.size()) * sizeof(Vertex);
    if (!createBuffer(bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, geometryHost_,
                      geometryHostMemory_)) {
        return false;
    }
    void* mapped = nullptr;
    if (vkMapMemory(device_, geometryHostMemory_, 0, bytes, 0, &mapped) != VK_SUCCESS) return false;
    std::memcpy(mapped, vertices.data(), static_cast<std::size_t>(bytes));
    vkUnmapMemory(device_, geometryHostMemory_);
    if (!createBuffer(bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, geometryDevice_, geometryDeviceMemory_)) {
        return false;
    }
    if (!copyBufferOnce(geometryHost_, geometryDevice_, bytes)) return false;
    std::cout << "[Renderer] Geometry kit: HOST_VISIBLE baseline + DEVICE_LOCAL optimized | box="
              << boxRange_.vertexCount << " verts cylinder=" << cylinderRange_.vertexCount << " verts\n";
    return true;
}

VkShaderModule VulkanContext::createShaderModule(const std::vector<std::uint32_t>& words) {
    const VkShaderModule module = createShaderModuleFromWords(device_, words);
    if (module == VK_NULL_HANDLE) throw std::runtime_error("vkCreateShaderModule failed");
    return module;
}

bool VulkanContext::createMaterialPipeline() {
    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    const auto destroyModules = [&]() {
        if (vertexModule) vkDestroyShaderModule(device_, vertexModule, nullptr);
        if (fragmentModule) vkDestroyShaderModule(device_, fragmentModule, nullptr);
        vertexModule = VK_NULL_HANDLE;
        fragmentModule = VK_NULL_HANDLE;
    };
    try {
        vertexModule = createShaderModule(loadShaderFile(resolveShaderPath("bootstrap_triangle.vert.spv")));
        const char* fragmentName =
            hardwareRayTracingLive() ? "bootstrap_triangle_hwrt.frag.spv" : "bootstrap_triangle.frag.spv";
        fragmentModule = createShaderModule(loadShaderFile(resolveShaderPath(fragmentName)));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        destroyModules();
        return false;
    }

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertexModule;
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragmentModule;
    stages[1].pName = "main";

    const VkVertexInputBindingDescription bindings[2] = {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX},
                                                         {1, 96, VK_VERTEX_INPUT_RATE_INSTANCE}};
    const VkVertexInputAttributeDescription attributes[11] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},      {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},        {3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
        {4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},  {5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
        {6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48},  {7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
        {8, 0, VK_FORMAT_R32G32B32A32_UINT, 32},    {9, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
        {10, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 80}};
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = 2;
    vertexInput.pVertexBindingDescriptions = bindings;
    vertexInput.vertexAttributeDescriptionCount = 11;
    vertexInput.pVertexAttributeDescriptions = attributes;

    VkPipelineInputAssemblyStateCreateInfo assembly{};

    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    VkViewport viewport{0.0f, 0.0f, static_cast<float>(swapchainExtent_.width),
                        static_cast<float>(swapchainExtent_.height), 0.0f, 1.0f};
    VkRect2D scissor{{0, 0}, swapchainExtent_};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo raster{};

    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};

    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};

    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;

    VkPipelineColorBlendAttachmentState blend[2]{};
    blend[0].colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Without independent blend states every attachment must match; the
    // motion-vector target has only R and G, so RGBA writes the same there.
    blend[1].colorWriteMask =
        independentBlend_ ? (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT) : blend[0].colorWriteMask;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendState.attachmentCount = 2;
    blendState.pAttachments = blend;

    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    const VkDescriptorSetLayout setLayouts[4] = {textureLayout_, sceneLayout_, textureLayout_, textureLayout_};
    VkPushConstantRange pushRange{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 112};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 4;
    layoutInfo.pSetLayouts = setLayouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &pushRange;
    if (vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipelineLayout_) != VK_SUCCESS) {
        pipelineLayout_ = VK_NULL_HANDLE;
        destroyModules();
        return false;
    }

    VkGraphicsPipelineCreateInfo info{};

    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blendState;
    info.pDynamicState = &dynamic;
    info.layout = pipelineLayout_;
    info.renderPass = directPass_;
    info.subpass = 0;
    const VkResult result = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &materialPipeline_);
    destroyModules();
    if (result != VK_SUCCESS) {
        materialPipeline_ = VK_NULL_HANDLE;
        return false;
    }
    std::cout << "[Renderer] 3D material pipeline ready (depth + lit primitives)\n";
    return true;
}

} // namespace halvek
