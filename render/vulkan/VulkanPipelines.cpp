// The material pipeline: shader modules from the shader files, vertex and
// instance layout, depth test, blend states and the pipeline layout.
#include "render/vulkan/VulkanPipelines.h"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "render/vulkan/ShaderFiles.h"
#include "render/vulkan/ShaderModule.h"
#include "render/vulkan/VulkanDevice.h"

namespace halvek {

// Builds the graphics pipeline and pipeline layout used to draw lit 3D primitives in subpass 0 of
// the scene render pass. createShaderModule turns SPIR-V words into a module or throws.
// createMaterialPipeline loads the vertex shader and one of two fragment shaders, then describes
// per-vertex and per-instance inputs, depth testing and two colour attachments before creating the
// layout and then the pipeline. The shader modules are released on every path out, because the
// finished pipeline does not need them. destroy releases both handles and nulls them, so a second
// call does nothing.
VkShaderModule createShaderModule(VkDevice device, const std::vector<std::uint32_t>& words) {
    const VkShaderModule module = createShaderModuleFromWords(device, words);
    if (module == VK_NULL_HANDLE) throw std::runtime_error("vkCreateShaderModule failed");
    return module;
}

// Reports failure by returning false rather than throwing; the layout must exist before the
// pipeline because the pipeline create info names it.
bool VulkanPipelines::createMaterialPipeline(const VulkanDevice& gpu, const Inputs& inputs) {
    const VkDevice device = gpu.device();
    VkShaderModule vertexModule = VK_NULL_HANDLE;
    VkShaderModule fragmentModule = VK_NULL_HANDLE;
    // Captures the module handles by reference so every exit can release whichever modules exist,
    // and nulls them so a repeated call is harmless.
    const auto destroyModules = [&]() {
        if (vertexModule) vkDestroyShaderModule(device, vertexModule, nullptr);
        if (fragmentModule) vkDestroyShaderModule(device, fragmentModule, nullptr);
        vertexModule = VK_NULL_HANDLE;
        fragmentModule = VK_NULL_HANDLE;
    };
    // Any std::exception from resolving, reading or wrapping a shader lands in the catch; if the
    // fragment step fails, the vertex module made just before is destroyed there.
    try {
        vertexModule = createShaderModule(device, loadShaderFile(resolveShaderPath("bootstrap_triangle.vert.spv")));
        // Only the fragment shader depends on the ray-tracing flag; both variants share the same
        // vertex shader.
        const char* fragmentName =
            inputs.hardwareRayTracing ? "bootstrap_triangle_hwrt.frag.spv" : "bootstrap_triangle.frag.spv";
        fragmentModule = createShaderModule(device, loadShaderFile(resolveShaderPath(fragmentName)));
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

    // Strides must match the attribute offsets below: binding 0 ends with a 16-byte attribute at
    // 48 (48+16=64), and binding 1 holds six 16-byte vectors at 0..80 (80+16=96).
    const VkVertexInputBindingDescription bindings[2] = {{0, 64, VK_VERTEX_INPUT_RATE_VERTEX},
                                                         {1, 96, VK_VERTEX_INPUT_RATE_INSTANCE}};
    // The location numbers must match the shader inputs; vertex attributes 8 and 9 fill bytes
    // 32..63 after position, a second vec3 and a vec2 (bytes 0..31), so changing a field means
    // moving offsets and stride together.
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

    // Viewport and scissor are listed as dynamic below, so these extent-based values only fill the
    // required count and the command buffer must set both before drawing.
    VkViewport viewport{0.0f, 0.0f, static_cast<float>(inputs.extent.width),
                        static_cast<float>(inputs.extent.height), 0.0f, 1.0f};
    VkRect2D scissor{{0, 0}, inputs.extent};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo raster{};

    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off both windings are drawn, so the front-face setting has no effect on which
    // triangles survive.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};

    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};

    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // LESS keeps a fragment only when its depth is strictly below the stored value, so a surface
    // drawn twice at equal depth keeps the first result.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;

    // The attachment count here must equal the colour attachment count of the scene pass's subpass
    // 0.
    VkPipelineColorBlendAttachmentState blend[2]{};
    blend[0].colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Without independent blend states every attachment must match; the
    // motion-vector target has only R and G, so RGBA writes the same there.
    blend[1].colorWriteMask =
        gpu.independentBlend() ? (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT) : blend[0].colorWriteMask;
    VkPipelineColorBlendStateCreateInfo blendState{};
    blendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendState.attachmentCount = 2;
    blendState.pAttachments = blend;

    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    // Array position is the set number: set 1 uses the scene layout and sets 0, 2 and 3 all reuse
    // the texture layout.
    const VkDescriptorSetLayout setLayouts[4] = {inputs.textureLayout, inputs.sceneLayout, inputs.textureLayout,
                                                 inputs.textureLayout};
    // Both stages see the same 112-byte block; any vkCmdPushConstants call must stay within bytes
    // 0..111.
    VkPushConstantRange pushRange{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 112};
    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 4;
    layoutInfo.pSetLayouts = setLayouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &pushRange;
    // On failure the handle is nulled so destroy will not try to free it, and the modules are
    // released.
    if (vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout_) != VK_SUCCESS) {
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
    info.renderPass = inputs.scenePass;
    info.subpass = 0;
    // The modules are destroyed right after this call whatever the result, since a created
    // pipeline no longer needs them.
    const VkResult result = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &materialPipeline_);
    destroyModules();
    if (result != VK_SUCCESS) {
        materialPipeline_ = VK_NULL_HANDLE;
        return false;
    }
    std::cout << "[Renderer] 3D material pipeline ready (depth + lit primitives)\n";
    return true;
}

// With a null device nothing is destroyed, but the handles are still reset.
void VulkanPipelines::destroy(VkDevice device) {
    if (device != VK_NULL_HANDLE) {
        if (materialPipeline_) vkDestroyPipeline(device, materialPipeline_, nullptr);
        if (pipelineLayout_) vkDestroyPipelineLayout(device, pipelineLayout_, nullptr);
    }
    materialPipeline_ = VK_NULL_HANDLE;
    pipelineLayout_ = VK_NULL_HANDLE;
}

} // namespace halvek
