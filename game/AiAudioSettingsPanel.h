// Options for sounds the game generates with a local AI model: on/off, the
// compute device and the kinds of sound, with the NPU state the game reports.
#pragma once

#include <cstdint>

#include "render/api/RenderFrame.h"

namespace halvek {

struct AiAudioSettingsPanelBindings {
    const RenderFrame* frame = nullptr;
    bool* aiAudioEnabled = nullptr;
    std::int32_t* aiComputeBackend = nullptr;
    bool* aiSfx = nullptr;
    bool* aiAmbience = nullptr;
    bool* aiMusic = nullptr;
    bool* aiAudioApplyRequested = nullptr;
};

void drawAiAudioSettingsPanel(const AiAudioSettingsPanelBindings& bindings, const char* idSuffix, float itemWidth);

} // namespace halvek
