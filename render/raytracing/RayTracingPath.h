// Ray-tracing quality presets, names and the choice of a path from the
// requested settings and what the machine offers.
#pragma once

#include <cstdint>

#include "render/api/RenderSettings.h"

namespace halvek {

struct RayTracingQualityPreset {
    float rayDistance = 80.0f;
    float occlusionDistance = 2.25f;
    std::uint32_t occlusionSamples = 5;
    bool detail = true;
};

// Unknown qualities behave as 2 (HIGH).
RayTracingQualityPreset rayTracingQualityPreset(std::uint8_t quality);
const char* rayTracingQualityName(std::uint8_t quality);

// 1 AUTO, 2 HARDWARE, 3 SOFTWARE GPU, 4 SOFTWARE CPU, anything else OFF.
const char* rayTracingModeName(std::uint8_t mode);

RayTracingStatus resolveRayTracingPath(const RayTracingSettings& settings, const RayTracingCapabilities& capabilities);

} // namespace halvek
