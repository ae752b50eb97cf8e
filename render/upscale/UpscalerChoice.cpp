// Upscaler choice and render resolution.
#include "render/upscale/UpscalerChoice.h"

#include <algorithm>
#include <cmath>

namespace halvek {

// Unknown values, including 1, get the default 1.5, which matches the "QUALITY" label
// upscalerQualityName gives them.
float upscaleRatioForQuality(std::uint8_t quality) {
    switch (quality) {
    case 0: return 1.0f;
    case 2: return 1.7f;
    case 3: return 2.0f;
    case 4: return 3.0f;
    default: return 1.5f;
    }
}

// Backend 0 and any unknown value read "OFF"; resolveUpscaler also leaves both inactive.
const char* upscalerName(std::uint8_t backend) {
    switch (backend) {
    case 1: return "AUTO";
    case 2: return "AMD FSR 3.1";
    case 3: return "NVIDIA DLSS";
    default: return "OFF";
    }
}

const char* upscalerQualityName(std::uint8_t quality) {
    switch (quality) {
    case 0: return "NATIVE AA";
    case 2: return "BALANCED";
    case 3: return "PERFORMANCE";
    case 4: return "ULTRA PERFORMANCE";
    default: return "QUALITY";
    }
}

// resolvedBackend and active are set only through activate, so an inactive status keeps the
// struct's own defaults for them. Auto (1) takes 3 before 2 when both are usable. A failed
// explicit choice copies the probe's status text as its reason. An unknown backend breaks out
// inactive with no reason set.
UpscalingStatus resolveUpscaler(const UpscalingSettings& settings, const UpscalingCapabilities& caps) {
    UpscalingStatus status;
    status.requestedBackend = settings.backend;
    status.quality = settings.quality;
    status.upscaleRatio = upscaleRatioForQuality(settings.quality);
    auto activate = [&status](std::uint8_t backend, const char* text) {
        status.active = true;
        status.resolvedBackend = backend;
        status.reason = text;
    };
    // Needs both the plugin files and a Vulkan device found by the probe.
    const bool fsrUsable = caps.fsrRuntimePresent && caps.vulkanAvailable;
    if (!settings.enabled || settings.backend == 0) {
        status.reason = "disabled";
        return status;
    }
    switch (settings.backend) {
    case 1:
        if (caps.dlssReady) {
            activate(3, "auto -> DLSS");
        } else if (fsrUsable) {
            activate(2, "auto -> FSR 3.1");
        } else {
            status.reason = "no temporal upscaler available";
        }
        break;
    case 2:
        if (fsrUsable) {
            activate(2, "FSR 3.1 Vulkan");
        } else {
            status.reason = caps.fsrStatus;
        }
        break;
    case 3:
        if (caps.dlssReady) {
            activate(3, "NVIDIA + Streamline detected");
        } else {
            status.reason = caps.dlssStatus;
        }
        break;
    default:
        break;
    }
    return status;
}

// For example, scale 1.0 with ratio 2.0 gives min(1.0, 0.5) = 0.5, while a scale of 0.4 stays 0.4.
// Ratios below 1 are raised to 1, which keeps the divisor non-zero, and the min means the result
// never exceeds scale.
float upscaledRenderScale(float scale, const UpscalingStatus& status) {
    if (!status.active) return scale;
    return std::min(scale, 1.0f / std::max(1.0f, status.upscaleRatio));
}

// For example, 1920 at scale 0.5 gives 960, while 100 at 0.5 gives 50 and is raised to 64.
RenderExtent scaledRenderExtent(std::uint32_t swapchainWidth, std::uint32_t swapchainHeight, float scale) {
    auto scaled = [scale](std::uint32_t size) {
        const float v = std::trunc(static_cast<float>(size) * scale);
        if (!(v >= 64.0f)) return std::uint32_t{64};  // also catches NaN
        // 4294967040 is the largest float below 2^32, so the cast to uint32 cannot overflow.
        return static_cast<std::uint32_t>(std::min(v, 4294967040.0f));
    };
    return {scaled(swapchainWidth), scaled(swapchainHeight)};
}

} // namespace halvek
