// Upscaler names, ratios, the choice of a backend from the settings and the
// render resolution that follows from it.
#pragma once

#include <cstdint>

#include "render/api/RenderSettings.h"

namespace halvek {

struct UpscalerPluginFiles {
    const char* id;
    const char* adapterDll;
};

inline constexpr UpscalerPluginFiles kFsrPlugin{"amd.fsr31", "halvek_plugin_amd_fsr31.dll"};
inline constexpr UpscalerPluginFiles kDlssPlugin{"nvidia.dlss", "halvek_plugin_nvidia_dlss.dll"};

// 0 NATIVE AA 1.0, 1 QUALITY 1.5, 2 BALANCED 1.7, 3 PERFORMANCE 2.0,
// 4 ULTRA PERFORMANCE 3.0, anything else 1.5.
float upscaleRatioForQuality(std::uint8_t quality);

// 1 "AUTO", 2 "AMD FSR 3.1", 3 "NVIDIA DLSS", anything else "OFF".
const char* upscalerName(std::uint8_t backend);

// Unknown qualities read "QUALITY".
const char* upscalerQualityName(std::uint8_t quality);

UpscalingStatus resolveUpscaler(const UpscalingSettings& settings, const UpscalingCapabilities& capabilities);

// The render scale under an active upscaler: min(scale, 1 / max(1, ratio)).
float upscaledRenderScale(float scale, const UpscalingStatus& status);

struct RenderExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The reduced extent of scaled rendering: at least 64 pixels each way.
RenderExtent scaledRenderExtent(std::uint32_t swapchainWidth, std::uint32_t swapchainHeight, float scale);

} // namespace halvek
