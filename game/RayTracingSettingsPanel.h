// Ray-tracing options of the game menus: on/off, mode, quality and the three
// effects, with what the game reports as available.
#pragma once

#include <cstdint>

#include "render/api/RenderFrame.h"

namespace halvek {

struct RayTracingSettingsPanelBindings {
    const RenderFrame* frame = nullptr;
    bool* rayTracingEnabled = nullptr;
    std::int32_t* rayTracingMode = nullptr;
    std::int32_t* rayTracingQuality = nullptr;
    bool* rtShadows = nullptr;
    bool* rtReflections = nullptr;
    bool* rtAmbientOcclusion = nullptr;
    bool* rayTracingApplyRequested = nullptr;
};

void drawRayTracingSettingsPanel(const RayTracingSettingsPanelBindings& bindings, const char* idSuffix,
                                 float itemWidth);

} // namespace halvek
