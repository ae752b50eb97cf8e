// How the backend picks its GPU: scores, presentation tests, the forced index
// and the HALVEK_VULKAN_GPU_INDEX override, and linked device groups. Works on
// plain descriptors so the rules can be checked without a GPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvek {

// What selection needs to know about one physical device.
struct GpuDescriptor {
    std::string name;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceType = 0;  // VkPhysicalDeviceType value
    std::uint32_t maxImageDimension2D = 0;
    std::optional<std::uint32_t> graphicsFamily;
    std::optional<std::uint32_t> presentFamily;
    bool hasRequiredExtensions = false;
    bool hasSurfaceFormat = false;
    bool hasPresentMode = false;
};

// 10000 discrete, 5000 integrated, 2000 virtual, 100 CPU, 0 otherwise.
std::uint32_t gpuTypeScore(std::uint32_t deviceType);
// maxImageDimension2D plus the type score.
std::uint64_t gpuScore(const GpuDescriptor& gpu);
// Both queue families, the swapchain extension, a surface format and a present mode.
bool gpuCanPresent(const GpuDescriptor& gpu);

// The outcome of choosing a single GPU, with the lines selection prints.
struct GpuChoice {
    std::optional<std::size_t> index;
    std::string status;
    std::vector<std::string> outLines;  // standard output
    std::vector<std::string> errLines;  // standard error
};

// Forced index, then the environment value (null when the variable is unset),
// then the best presentable GPU (first wins ties).
GpuChoice chooseSingleGpu(const std::vector<GpuDescriptor>& gpus, std::int32_t forcedIndex,
                          const char* environmentIndex);

// A candidate linked device group: its GPUs in group order.
struct GpuGroupDescriptor {
    std::vector<GpuDescriptor> gpus;
};

struct GroupChoice {
    std::optional<std::size_t> index;
    std::string description;
};

// The best usable linked group of two or more AMD or NVIDIA GPUs.
GroupChoice chooseDeviceGroup(const std::vector<GpuGroupDescriptor>& groups);

} // namespace halvek
