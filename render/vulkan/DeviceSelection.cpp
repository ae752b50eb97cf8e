// GPU and device-group choice rules.
#include "render/vulkan/DeviceSelection.h"

#include <exception>

#include "engine/core/NumberParse.h"

namespace halvek {

namespace {
// The vendor IDs a linked group's first GPU must carry for chooseDeviceGroup to consider the
// group. The group's description says AMD CrossFire when the first GPU is kVendorAmd, and NVIDIA
// SLI otherwise.
constexpr std::uint32_t kVendorAmd = 0x1002;
constexpr std::uint32_t kVendorNvidia = 0x10DE;
// VkPhysicalDeviceType values.
constexpr std::uint32_t kIntegrated = 1;
constexpr std::uint32_t kDiscrete = 2;
constexpr std::uint32_t kVirtual = 3;
constexpr std::uint32_t kCpu = 4;

// Shared by the forced-index path and the environment path, so both report a choice the same way.
// For example, index 1 gives the status "Forced Vulkan adapter #1 / single GPU".
void selectForced(GpuChoice& choice, std::size_t index, const std::string& name) {
    choice.index = index;
    choice.status = "Forced Vulkan adapter #" + std::to_string(index) + " / single GPU";
    choice.outLines.push_back("[Renderer] Forced Vulkan GPU index " + std::to_string(index) + ": " + name);
}
} // namespace

// Because gpuScore adds maxImageDimension2D, the type wins only when the dimensions differ by less
// than the gap between type scores. A discrete GPU at 16384 scores 26384, but an integrated GPU at
// 32768 scores 37768 and beats it.
std::uint32_t gpuTypeScore(std::uint32_t deviceType) {
    switch (deviceType) {
    case kDiscrete: return 10000;
    case kIntegrated: return 5000;
    case kVirtual: return 2000;
    case kCpu: return 100;
    default: return 0;
    }
}

// The dimension is widened to 64 bits before the addition, so even a dimension at the 32-bit
// maximum cannot wrap.
std::uint64_t gpuScore(const GpuDescriptor& gpu) {
    return static_cast<std::uint64_t>(gpu.maxImageDimension2D) + gpuTypeScore(gpu.deviceType);
}

// All five conditions must hold. The graphics and present families only need to exist; they may be
// different families.
bool gpuCanPresent(const GpuDescriptor& gpu) {
    return gpu.graphicsFamily.has_value() && gpu.presentFamily.has_value() && gpu.hasRequiredExtensions &&
           gpu.hasSurfaceFormat && gpu.hasPresentMode;
}

GpuChoice chooseSingleGpu(const std::vector<GpuDescriptor>& gpus, std::int32_t forcedIndex,
                          const char* environmentIndex) {
    GpuChoice choice;
    // A negative forcedIndex means no forced index. An index past the end is ignored without an
    // error line. Only an in-range adapter that cannot present logs a message before falling
    // through.
    if (forcedIndex >= 0 && static_cast<std::size_t>(forcedIndex) < gpus.size()) {
        const auto index = static_cast<std::size_t>(forcedIndex);
        if (gpuCanPresent(gpus[index])) {
            selectForced(choice, index, gpus[index].name);
            return choice;
        }
        choice.errLines.push_back("[Renderer] forcedGpuIndex cannot present; falling back to auto selection");
    }
    // The environment value is tried only when no forced index was accepted. A parse exception, a
    // negative or out-of-range value, or an adapter that cannot present all produce the same error
    // line.
    if (environmentIndex != nullptr) {
        bool accepted = false;
        try {
            const long value = num::toLong(environmentIndex);
            if (value >= 0 && static_cast<unsigned long>(value) < gpus.size() &&
                gpuCanPresent(gpus[static_cast<std::size_t>(value)])) {
                selectForced(choice, static_cast<std::size_t>(value), gpus[static_cast<std::size_t>(value)].name);
                accepted = true;
            }
        } catch (const std::exception&) {
            accepted = false;
        }
        if (accepted) return choice;
        choice.errLines.push_back(
            "[Renderer] HALVEK_VULKAN_GPU_INDEX is invalid or adapter cannot present; falling back to auto selection");
    }
    std::optional<std::size_t> best;
    std::uint64_t bestScore = 0;
    // The strict `>` keeps the earlier GPU on equal scores. Two presentable GPUs that both score
    // 26384 leave index 0 chosen.
    for (std::size_t i = 0; i < gpus.size(); ++i) {
        if (!gpuCanPresent(gpus[i])) continue;
        const std::uint64_t score = gpuScore(gpus[i]);
        if (!best || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    // When no GPU can present, index stays empty and status stays empty; only the error line
    // reports it.
    if (best) {
        choice.index = best;
        choice.status = "Single GPU / no compatible linked Vulkan device group";
    } else {
        choice.errLines.push_back("No Vulkan GPU satisfies graphics/present/swapchain requirements");
    }
    return choice;
}

// A group of fewer than two GPUs is skipped. A group is usable only when every member has the
// first member's vendor and queue family indices and can present.
GroupChoice chooseDeviceGroup(const std::vector<GpuGroupDescriptor>& groups) {
    GroupChoice choice;
    std::uint64_t bestScore = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& gpus = groups[g].gpus;
        if (gpus.size() < 2) continue;
        const GpuDescriptor& first = gpus.front();
        if (first.vendorId != kVendorAmd && first.vendorId != kVendorNvidia) continue;
        if (!first.graphicsFamily || !first.presentFamily) continue;
        bool usable = true;
        // Each member adds 10000 on top of its own score, so larger groups lead. Two discrete GPUs
        // at 16384 give 20000 + 2 × 26384 = 72768.
        std::uint64_t score = 10000ull * gpus.size();
        for (const auto& gpu : gpus) {
            if (gpu.vendorId != first.vendorId || gpu.graphicsFamily != first.graphicsFamily ||
                gpu.presentFamily != first.presentFamily || !gpuCanPresent(gpu)) {
                usable = false;
                break;
            }
            score += gpuScore(gpu);
        }
        if (!usable) continue;
        // The strict `>` means that among equal scores the first usable group wins.
        if (!choice.index || score > bestScore) {
            choice.index = g;
            bestScore = score;
        }
    }
    // The member names are joined in group order with " + ", as in "A + B".
    if (choice.index) {
        const auto& gpus = groups[*choice.index].gpus;
        std::string names;
        for (std::size_t i = 0; i < gpus.size(); ++i) {
            if (i) names += " + ";
            names += gpus[i].name;
        }
        choice.description = std::string(gpus.front().vendorId == kVendorAmd ? "AMD CrossFire-compatible"
                                                                              : "NVIDIA SLI-compatible") +
                             " Vulkan device group: " + names;
    }
    return choice;
}

} // namespace halvek
