// Video options of the game menus: resolution, fullscreen, quality, vertical
// sync, frame limit and dynamic resolution. Starts from the settings in force
// and, on any change, requests the whole set at once.
#pragma once

#include <cstdint>

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct VideoSettingsPanelBindings {
    const RenderFrame* frame = nullptr;
    const bool* portrait = nullptr;
    const InputState* input = nullptr;
    std::uint32_t* resolutionWidth = nullptr;
    std::uint32_t* resolutionHeight = nullptr;
    bool* fullscreen = nullptr;
    std::int32_t* qualityPreset = nullptr;
    std::int32_t* frameLimit = nullptr;
    bool* vsync = nullptr;
    bool* dynamicResolution = nullptr;
    bool* videoApplyRequested = nullptr;
};

void drawVideoSettingsPanel(const VideoSettingsPanelBindings& bindings, const char* idSuffix, float itemWidth);

} // namespace halvek
