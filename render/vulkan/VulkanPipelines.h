// The material pipeline and its layout (texture sets 0, 2 and 3, the scene
// set 1 and the draw push constants), built from the shader files for the
// scene pass of the current swapchain.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace halvek {

class VulkanDevice;

class VulkanPipelines {
public:
    struct Inputs {
        VkRenderPass scenePass = VK_NULL_HANDLE;
        VkExtent2D extent{0, 0};
        VkDescriptorSetLayout textureLayout = VK_NULL_HANDLE;
        VkDescriptorSetLayout sceneLayout = VK_NULL_HANDLE;
        bool hardwareRayTracing = false;  // the ray-query fragment shader
    };

    bool createMaterialPipeline(const VulkanDevice& device, const Inputs& inputs);
    void destroy(VkDevice device);

    VkPipelineLayout layout() const { return pipelineLayout_; }
    VkPipeline material() const { return materialPipeline_; }

private:
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline materialPipeline_ = VK_NULL_HANDLE;
};

// A shader module of SPIR-V words; throws std::runtime_error("vkCreateShaderModule failed").
VkShaderModule createShaderModule(VkDevice device, const std::vector<std::uint32_t>& words);

} // namespace halvek
