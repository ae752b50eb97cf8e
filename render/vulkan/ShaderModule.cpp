// A shader module made from SPIR-V words.
#include "render/vulkan/ShaderModule.h"

namespace halvek {

// codeSize is in bytes, four per word. On failure the handle returned is null; a module returned
// must be destroyed by the caller.
VkShaderModule createShaderModuleFromWords(VkDevice device, const std::vector<std::uint32_t>& words) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = words.size() * sizeof(std::uint32_t);
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

} // namespace halvek
