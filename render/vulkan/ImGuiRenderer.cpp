// Vulkan drawing of Dear ImGui draw data: pipeline, font atlas upload and the
// per-command texture binds and scissors.
#include "render/vulkan/ImGuiRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include <imgui.h>

#include "render/vulkan/ImageBarrier.h"
#include "render/vulkan/ImageCreation.h"
#include "render/vulkan/MemoryTypes.h"
#include "render/vulkan/OneTimeCommands.h"
#include "render/vulkan/ShaderFiles.h"
#include "render/vulkan/ShaderModule.h"

namespace halvek {

namespace {
// The index buffer is bound as VK_INDEX_TYPE_UINT16 and filled by a byte copy of ImGui's indices,
// so a build with 32-bit ImDrawIdx stops here instead of having its indices misread.
static_assert(sizeof(ImDrawIdx) == 2, "the UI pass draws 16-bit indices");

// UI positions beyond this many pixels from the origin are pulled in to it,
// and ones that are not finite go to 0: far past any target, and well
// within the software rasteriser's fixed-point range.
constexpr float kUiCoordinateLimit = 32768.0f;

// The finite check comes first because std::clamp keeps a NaN as it is; e.g. 40000 gives 32768,
// -1e9 gives -32768 and NaN gives 0.
float uiGuardedCoordinate(float value) {
    if (!std::isfinite(value)) return 0.0f;
    return std::clamp(value, -kUiCoordinateLimit, kUiCoordinateLimit);
}

// Pushed whole as raw bytes to both the vertex and fragment stage; the layout's push range is
// sizeof this struct, so the field order is the byte layout both stages receive.
struct UiConstants {
    float scale[2];
    float translate[2];
    float linearColors;  // vertex colours to linear (a target viewed as sRGB)
    float encodeTexels;  // sampled texels back to sRGB (a UNORM view of an sRGB image)
};

// Only these three 8-bit sRGB formats count; every other format, including other sRGB ones, gives
// false.
bool isSrgb(VkFormat format) {
    switch (format) {
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        return true;
    default:
        return false;
    }
}

// Starts from at least 256 bytes and doubles until `needed` fits; e.g. current 0 and needed 1000
// go 256, 512, 1024, while a current capacity already large enough comes back unchanged.
VkDeviceSize grownCapacity(VkDeviceSize current, VkDeviceSize needed) {
    VkDeviceSize capacity = std::max<VkDeviceSize>(current, 256);
    while (capacity < needed) capacity *= 2;
    return capacity;
}
} // namespace

// The memory type is chosen from memory_, the properties cached in create(); on any failure
// `memory` is set to VK_NULL_HANDLE so callers can test it the same way as for a buffer.
bool ImGuiRenderer::allocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                                   VkDeviceMemory& memory) {
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    if (!findMemoryTypeIndex(memory_, requirements.memoryTypeBits, properties, alloc.memoryTypeIndex) ||
        vkAllocateMemory(dev_.device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Create, query requirements, allocate and bind at offset 0; each failure undoes the earlier
// steps, so on false both outputs are VK_NULL_HANDLE and nothing is left allocated.
bool ImGuiRenderer::createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                 VkBuffer& buffer, VkDeviceMemory& memory) {
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(dev_.device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(dev_.device, buffer, &requirements);
    if (!allocateMemory(requirements, properties, memory)) {
        vkDestroyBuffer(dev_.device, buffer, nullptr);
        buffer = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(dev_.device, buffer, memory, 0) != VK_SUCCESS) {
        vkDestroyBuffer(dev_.device, buffer, nullptr);
        vkFreeMemory(dev_.device, memory, nullptr);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// A buffer already large enough is kept; otherwise the old one is destroyed, its contents lost,
// before a larger one is made, so callers rewrite everything they need after growing. On any
// failure destroyBuffer has reset the record to capacity 0, so the next call starts over, and
// capacity is set only once the memory is mapped. The memory is host coherent, so writes through
// `mapped` need no flush.
bool ImGuiRenderer::growBuffer(HostBuffer& record, VkDeviceSize size, VkBufferUsageFlags usage) {
    if (record.buffer != VK_NULL_HANDLE && record.capacity >= size) return true;
    const VkDeviceSize capacity = grownCapacity(record.capacity, size);
    destroyBuffer(record);
    if (!createBuffer(capacity, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      record.buffer, record.memory)) {
        return false;
    }
    if (vkMapMemory(dev_.device, record.memory, 0, VK_WHOLE_SIZE, 0, &record.mapped) != VK_SUCCESS) {
        destroyBuffer(record);
        return false;
    }
    record.capacity = capacity;
    return true;
}

// Memory is unmapped before the buffer and memory go; without a device nothing is called, but the
// record is still reset to empty.
void ImGuiRenderer::destroyBuffer(HostBuffer& record) {
    if (dev_.device != VK_NULL_HANDLE) {
        if (record.mapped) vkUnmapMemory(dev_.device, record.memory);
        if (record.buffer) vkDestroyBuffer(dev_.device, record.buffer, nullptr);
        if (record.memory) vkFreeMemory(dev_.device, record.memory, nullptr);
    }
    record = HostBuffer{};
}

bool ImGuiRenderer::create(const Device& device, std::string& error) {
    // destroy() first lets create() be called again on a live renderer.
    destroy();
    dev_ = device;
    // Clamped to 1..kMaxFrameSlots so the slot chosen in record(), min(frameSlot, frameSlots - 1),
    // always indexes slots_; e.g. 0 slots become 1.
    dev_.frameSlots = std::clamp<std::uint32_t>(device.frameSlots, 1, kMaxFrameSlots);
    vkGetPhysicalDeviceMemoryProperties(dev_.physicalDevice, &memory_);

    // Linear filtering with clamp to edge, so samples at the edge of a texture do not wrap to the
    // opposite side.
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.minLod = -1000.0f;
    samplerInfo.maxLod = 1000.0f;
    samplerInfo.maxAnisotropy = 1.0f;
    // When a later step fails, objects made by earlier steps stay until destroy(); `error` names
    // the failed step.
    if (vkCreateSampler(dev_.device, &samplerInfo, nullptr, &sampler_) != VK_SUCCESS) {
        sampler_ = VK_NULL_HANDLE;
        error = "UI sampler creation failed";
        return false;
    }

    // One range for both stages because UiConstants carries values for each; the layout's only set
    // is dev_.textureLayout, so the font set and every texture set a command binds use that
    // layout.
    VkPushConstantRange range{};
    range.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    range.size = sizeof(UiConstants);
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &dev_.textureLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(dev_.device, &layoutInfo, nullptr, &pipelineLayout_) != VK_SUCCESS) {
        pipelineLayout_ = VK_NULL_HANDLE;
        error = "UI pipeline layout creation failed";
        return false;
    }

    // The pool holds one combined image sampler set, the font's; destroyFont resets the pool
    // instead of freeing the set, which lets uploadFonts allocate it again.
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(dev_.device, &poolInfo, nullptr, &fontPool_) != VK_SUCCESS) {
        fontPool_ = VK_NULL_HANDLE;
        error = "UI descriptor pool creation failed";
        return false;
    }

    // A transient pool on the device's queue family for the font upload's one-time command buffer,
    // freed after each upload.
    VkCommandPoolCreateInfo commandInfo{};
    commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    commandInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    commandInfo.queueFamilyIndex = dev_.queueFamily;
    if (vkCreateCommandPool(dev_.device, &commandInfo, nullptr, &commandPool_) != VK_SUCCESS) {
        commandPool_ = VK_NULL_HANDLE;
        error = "UI command pool creation failed";
        return false;
    }
    return true;
}

// Depends on the UI pass and its formats, so it is rebuilt apart from create(), and needs create()
// to have made the layout first.
bool ImGuiRenderer::createPipeline(VkRenderPass uiPass, VkFormat viewFormat, VkFormat imageFormat,
                                   std::string& error) {
    destroyPipeline();
    if (dev_.device == VK_NULL_HANDLE || pipelineLayout_ == VK_NULL_HANDLE) {
        error = "UI renderer not created";
        return false;
    }
    // At most one flag is set: e.g. an sRGB view gives linearColors only, while a UNORM view of a
    // B8G8R8A8_SRGB image gives encodeTexels only.
    linearColors_ = isSrgb(viewFormat);
    encodeTexels_ = !linearColors_ && isSrgb(imageFormat);

    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    // Shader loading reports failure by throwing; the message becomes `error`, and a module made
    // before the throw is destroyed by dropModules below.
    try {
        vertexModule = createShaderModuleFromWords(dev_.device, loadShaderFile(resolveShaderPath("imgui.vert.spv")));
        fragmentModule = createShaderModuleFromWords(dev_.device, loadShaderFile(resolveShaderPath("imgui.frag.spv")));
    } catch (const std::exception& e) {
        error = e.what();
    }
    const auto dropModules = [&]() {
        if (vertexModule) vkDestroyShaderModule(dev_.device, vertexModule, nullptr);
        if (fragmentModule) vkDestroyShaderModule(dev_.device, fragmentModule, nullptr);
    };
    if (!vertexModule || !fragmentModule) {
        dropModules();
        if (error.empty()) error = "UI shader module creation failed";
        return false;
    }

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertexModule;
    stages[0].pName = "main";
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragmentModule;

    // Matches ImDrawVert: position and uv as float pairs, colour as four normalized bytes, each at
    // its offsetof.
    VkVertexInputBindingDescription binding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attributes[3] = {
        {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, pos))},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, uv))},
        {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(ImDrawVert, col))}};
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.vertexAttributeDescriptionCount = 3;
    vertexInput.pVertexAttributeDescriptions = attributes;

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    // Culling is off, so triangles are drawn whatever their winding.
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    // Colour blends by source alpha; alpha becomes srcA + dstA * (1 - srcA), e.g. 0.5 over 1.0
    // stays 1.0.
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendState.attachmentCount = 1;
    blendState.pAttachments = &blend;

    // Left zeroed, so depth test and depth write are off.
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;

    // Viewport and scissor are set while recording: viewport per target in setRenderState, scissor
    // per command in record().
    const VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamics;

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blendState;
    info.pDynamicState = &dynamic;
    info.layout = pipelineLayout_;
    info.renderPass = uiPass;
    info.subpass = 0;
    const VkResult result = vkCreateGraphicsPipelines(dev_.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
    // The modules are needed only while the pipeline is created, so they go on success and on
    // failure.
    dropModules();
    if (result != VK_SUCCESS) {
        pipeline_ = VK_NULL_HANDLE;
        error = "UI pipeline creation failed: " + std::to_string(static_cast<int>(result));
        return false;
    }
    return true;
}

void ImGuiRenderer::destroyPipeline() {
    if (dev_.device != VK_NULL_HANDLE && pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(dev_.device, pipeline_, nullptr);
    pipeline_ = VK_NULL_HANDLE;
}

// Resetting the pool frees the font set; the view goes before the image and the image before its
// memory.
void ImGuiRenderer::destroyFont() {
    if (dev_.device != VK_NULL_HANDLE) {
        if (fontSet_ && fontPool_) vkResetDescriptorPool(dev_.device, fontPool_, 0);
        if (fontView_) vkDestroyImageView(dev_.device, fontView_, nullptr);
        if (fontImage_) vkDestroyImage(dev_.device, fontImage_, nullptr);
        if (fontMemory_) vkFreeMemory(dev_.device, fontMemory_, nullptr);
    }
    fontSet_ = VK_NULL_HANDLE;
    fontView_ = VK_NULL_HANDLE;
    fontImage_ = VK_NULL_HANDLE;
    fontMemory_ = VK_NULL_HANDLE;
}

// Replaces any earlier font with ImGui's atlas as RGBA32; every failure after destroyFont calls it
// again, so no half-made font remains.
bool ImGuiRenderer::uploadFonts(std::string& error) {
    if (dev_.device == VK_NULL_HANDLE || commandPool_ == VK_NULL_HANDLE) {
        error = "UI renderer not created";
        return false;
    }
    destroyFont();
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width < 1 || height < 1) {
        error = "UI font atlas is empty";
        return false;
    }
    // Computed in 64 bits; e.g. a 512 by 64 atlas takes 512 * 64 * 4 = 131072 bytes.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4u;

    const VkImageCreateInfo imageInfo =
        imageInfo2D({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, VK_FORMAT_R8G8B8A8_UNORM,
                    1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    if (vkCreateImage(dev_.device, &imageInfo, nullptr, &fontImage_) != VK_SUCCESS) {
        fontImage_ = VK_NULL_HANDLE;
        error = "UI font image creation failed";
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(dev_.device, fontImage_, &requirements);
    if (!allocateMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, fontMemory_) ||
        vkBindImageMemory(dev_.device, fontImage_, fontMemory_, 0) != VK_SUCCESS) {
        error = "UI font memory allocation failed";
        destroyFont();
        return false;
    }
    fontView_ = createImageView2D(dev_.device, fontImage_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    if (fontView_ == VK_NULL_HANDLE) {
        error = "UI font view creation failed";
        destroyFont();
        return false;
    }

    // A local record grown from empty, so its size is rounded by grownCapacity; 131072 bytes is
    // 256 doubled nine times and stays exact.
    HostBuffer staging;
    if (!growBuffer(staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        error = "UI font staging buffer creation failed";
        destroyFont();
        return false;
    }
    std::memcpy(staging.mapped, pixels, static_cast<std::size_t>(bytes));

    VkCommandBuffer cb = VK_NULL_HANDLE;
    bool ok = beginOneTimeCommands(dev_.device, commandPool_, cb);
    if (ok) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = imageInfo.extent;
        recordStagedImageCopy(cb, staging.buffer, fontImage_, 1, 1, &region);
        ok = vkEndCommandBuffer(cb) == VK_SUCCESS;
    }
    if (ok) {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cb;
        // vkQueueWaitIdle blocks until the copy is done, so the staging buffer can be destroyed
        // right after; it waits for all work on the queue, not only this submit.
        ok = vkQueueSubmit(dev_.queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
             vkQueueWaitIdle(dev_.queue) == VK_SUCCESS;
    }
    // The command buffer and staging buffer are released whether the upload worked or not.
    if (cb) vkFreeCommandBuffers(dev_.device, commandPool_, 1, &cb);
    destroyBuffer(staging);
    if (!ok) {
        error = "UI font upload failed";
        destroyFont();
        return false;
    }

    VkDescriptorSetAllocateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setInfo.descriptorPool = fontPool_;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &dev_.textureLayout;
    if (vkAllocateDescriptorSets(dev_.device, &setInfo, &fontSet_) != VK_SUCCESS) {
        fontSet_ = VK_NULL_HANDLE;
        error = "UI font descriptor set allocation failed";
        destroyFont();
        return false;
    }
    VkDescriptorImageInfo image{sampler_, fontView_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = fontSet_;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(dev_.device, 1, &write, 0, nullptr);
    // The descriptor set handle becomes ImGui's texture id; record() casts TextureId back to a
    // VkDescriptorSet, so every id a panel uses must be a set of textureLayout, and a null id
    // falls back to this set.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(fontSet_));
    return true;
}

// The constants map display coordinates to clip space as pos * scale + translate; e.g. DisplayPos
// (0, 0) and DisplaySize 1280 by 720 send (0, 0) to (-1, -1) and (1280, 720) to (1, 1). Called at
// the start of record() and again on each reset callback.
void ImGuiRenderer::setRenderState(VkCommandBuffer cb, const ImDrawData* drawData, const Slot& slot,
                                   VkExtent2D target) {
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &slot.vertices.buffer, &offset);
    vkCmdBindIndexBuffer(cb, slot.indices.buffer, 0, VK_INDEX_TYPE_UINT16);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(target.width), static_cast<float>(target.height), 0.0f,
                              1.0f};
    vkCmdSetViewport(cb, 0, 1, &viewport);
    UiConstants constants{};
    constants.scale[0] = 2.0f / drawData->DisplaySize.x;
    constants.scale[1] = 2.0f / drawData->DisplaySize.y;
    constants.translate[0] = -1.0f - drawData->DisplayPos.x * constants.scale[0];
    constants.translate[1] = -1.0f - drawData->DisplayPos.y * constants.scale[1];
    constants.linearColors = linearColors_ ? 1.0f : 0.0f;
    constants.encodeTexels = encodeTexels_ ? 1.0f : 0.0f;
    vkCmdPushConstants(cb, pipelineLayout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof(constants), &constants);
}

void ImGuiRenderer::record(VkCommandBuffer cb, const ImDrawData* drawData, std::uint32_t frameSlot,
                           VkExtent2D target) {
    // Counters are cleared first, so a frame that records nothing reports zero draws and binds.
    lastDrawCalls_ = 0;
    lastTextureBinds_ = 0;
    if (!ready() || !drawData || drawData->CmdListsCount <= 0 || drawData->TotalVtxCount <= 0) return;
    // A zero display size would divide by zero in the scale constants, so such a frame draws
    // nothing.
    if (drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f) return;
    if (target.width == 0 || target.height == 0) return;
    // Each frame slot has its own vertex and index buffers; a frameSlot past the last one uses the
    // last.
    Slot& slot = slots_[std::min(frameSlot, dev_.frameSlots - 1)];

    const VkDeviceSize vertexBytes = static_cast<VkDeviceSize>(drawData->TotalVtxCount) * sizeof(ImDrawVert);
    // At least one index, so an index buffer exists to bind even when TotalIdxCount is 0;
    // vertexBytes is above 0 because of the checks above.
    const VkDeviceSize indexBytes = static_cast<VkDeviceSize>(std::max(drawData->TotalIdxCount, 1)) * sizeof(ImDrawIdx);
    if (!growBuffer(slot.vertices, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
        !growBuffer(slot.indices, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
        return;
    }
    // Lists are packed back to back, each starting where the previous one ended, which is the
    // layout globalVertex and globalIndex assume below.
    auto* vertexOut = static_cast<ImDrawVert*>(slot.vertices.mapped);
    auto* indexOut = static_cast<ImDrawIdx*>(slot.indices.mapped);
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        // A list holding only callbacks may have no buffers at all.
        if (list->VtxBuffer.Size > 0) {
            std::memcpy(vertexOut, list->VtxBuffer.Data,
                        static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
            // Whatever a panel drew, the rasteriser gets finite positions
            // within a guard range around any target.
            for (int v = 0; v < list->VtxBuffer.Size; ++v) {
                // Only positions are rewritten after the copy; uv and colour stay as copied.
                vertexOut[v].pos.x = uiGuardedCoordinate(list->VtxBuffer.Data[v].pos.x);
                vertexOut[v].pos.y = uiGuardedCoordinate(list->VtxBuffer.Data[v].pos.y);
            }
        }
        if (list->IdxBuffer.Size > 0) {
            std::memcpy(indexOut, list->IdxBuffer.Data,
                        static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        }
        vertexOut += list->VtxBuffer.Size;
        indexOut += list->IdxBuffer.Size;
    }

    setRenderState(cb, drawData, slot, target);
    // Clip rectangles are in display coordinates: subtract DisplayPos, multiply by
    // FramebufferScale, clamp to the target. E.g. ClipRect (100, 50, 300, 200) with offset 0 and
    // scale 2 gives a scissor at (200, 100) of 400 by 300.
    const ImVec2 clipOffset = drawData->DisplayPos;
    const ImVec2 clipScale = drawData->FramebufferScale;
    const float maxX = static_cast<float>(target.width);
    const float maxY = static_cast<float>(target.height);
    // Remembers the last set bound, so commands in a row with the same texture skip the rebind;
    // lastTextureBinds_ counts only real binds.
    VkDescriptorSet bound = VK_NULL_HANDLE;
    std::uint32_t globalVertex = 0;
    std::uint32_t globalIndex = 0;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& command = list->CmdBuffer[c];
            // Callbacks draw nothing here; the reset callback applies the state again and forgets
            // the bound set so the next draw binds afresh, and any other callback is called with
            // its list and command.
            if (command.UserCallback != nullptr) {
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    setRenderState(cb, drawData, slot, target);
                    bound = VK_NULL_HANDLE;
                } else {
                    command.UserCallback(list, &command);
                }
                continue;
            }
            const float x0 = std::max((command.ClipRect.x - clipOffset.x) * clipScale.x, 0.0f);
            const float y0 = std::max((command.ClipRect.y - clipOffset.y) * clipScale.y, 0.0f);
            const float x1 = std::min((command.ClipRect.z - clipOffset.x) * clipScale.x, maxX);
            const float y1 = std::min((command.ClipRect.w - clipOffset.y) * clipScale.y, maxY);
            // Written so that a clip rectangle that is not finite is skipped too.
            if (!(x1 > x0) || !(y1 > y0) || command.ElemCount == 0) continue;
            // x0 and y0 are at least 0 and the sizes above 0 here, and the casts drop the
            // fractions.
            const VkRect2D scissor{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                                   {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
            vkCmdSetScissor(cb, 0, 1, &scissor);
            VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(command.TextureId);
            if (set == VK_NULL_HANDLE) set = fontSet_;
            if (set != bound) {
                vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 0, 1, &set, 0, nullptr);
                bound = set;
                ++lastTextureBinds_;
            }
            // Indices stay local to their list, so each command's offsets are shifted by the
            // indices and vertices of all earlier lists; e.g. after a first list of 1000 vertices,
            // index 5 of the second list reads vertex 1005.
            vkCmdDrawIndexed(cb, command.ElemCount, 1, command.IdxOffset + globalIndex,
                             static_cast<std::int32_t>(command.VtxOffset + globalVertex), 0);
            ++lastDrawCalls_;
        }
        // Advanced once per list, after all its commands, by the counts packed above.
        globalIndex += static_cast<std::uint32_t>(list->IdxBuffer.Size);
        globalVertex += static_cast<std::uint32_t>(list->VtxBuffer.Size);
    }
    // Leave the pass's full scissor for anything recorded after the UI.
    const VkRect2D full{{0, 0}, target};
    vkCmdSetScissor(cb, 0, 1, &full);
}

// Nothing happens if create() never set a device; otherwise the pipeline, font, slot buffers,
// pool, command pool, layout and sampler go, and dev_ is reset so a second call does nothing and
// create() can start again.
void ImGuiRenderer::destroy() {
    if (dev_.device == VK_NULL_HANDLE) return;
    destroyPipeline();
    destroyFont();
    for (Slot& slot : slots_) {
        destroyBuffer(slot.vertices);
        destroyBuffer(slot.indices);
    }
    if (fontPool_) vkDestroyDescriptorPool(dev_.device, fontPool_, nullptr);
    if (commandPool_) vkDestroyCommandPool(dev_.device, commandPool_, nullptr);
    if (pipelineLayout_) vkDestroyPipelineLayout(dev_.device, pipelineLayout_, nullptr);
    if (sampler_) vkDestroySampler(dev_.device, sampler_, nullptr);
    fontPool_ = VK_NULL_HANDLE;
    commandPool_ = VK_NULL_HANDLE;
    pipelineLayout_ = VK_NULL_HANDLE;
    sampler_ = VK_NULL_HANDLE;
    dev_ = Device{};
}

} // namespace halvek
