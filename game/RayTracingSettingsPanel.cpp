// Ray-tracing settings panel.
#include "game/RayTracingSettingsPanel.h"

#include <algorithm>

#include <imgui.h>

#include "game/UiText.h"

namespace halvek {

namespace {

// Index i of this list is stored as rayTracingMode i, since the combo writes the chosen index
// straight into mode; for example, picking "Hardware" stores 2.
constexpr const char* kModeNames[] = {"Off", "Auto", "Hardware", "Software GPU", "Software CPU"};
constexpr const char* kQualityNames[] = {"Low", "Medium", "High", "Ultra"};

} // namespace

// Widgets edit local copies taken from the frame's game block. The bindings are written only when
// a widget reports a change, and then all six values and the apply request are written together.
// bindings.frame must be valid on every call, and the output pointers whenever something changes.
void drawRayTracingSettingsPanel(const RayTracingSettingsPanelBindings& bindings, const char* idSuffix,
                                 float itemWidth) {
    const GameFrameBlock& game = bindings.frame->game;
    bool enabled = game.rayTracingEnabled;
    // Clamping keeps the index inside the combo's items: a reported mode of 7 shows as "Software
    // CPU" and is written back as 4 if anything changes.
    int mode = std::clamp(game.rayTracingMode, 0, 4);
    int quality = std::clamp(game.rayTracingQuality, 0, 3);
    bool shadows = game.rtShadows;
    bool reflections = game.rtReflections;
    bool ambientOcclusion = game.rtAmbientOcclusion;
    bool changed = false;

    changed |= ImGui::Checkbox(ui::label("Ray Tracing", idSuffix).c_str(), &enabled);
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("RT mode", idSuffix).c_str(), &mode, kModeNames, 5);
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("RT quality", idSuffix).c_str(), &quality, kQualityNames, 4);

    // Disabled boxes never change a value, whatever activates them.
    ImGui::BeginDisabled(!enabled);
    bool effectsChanged = ImGui::Checkbox(ui::label("RT shadows", idSuffix).c_str(), &shadows);
    effectsChanged |= ImGui::Checkbox(ui::label("RT reflections", idSuffix).c_str(), &reflections);
    effectsChanged |= ImGui::Checkbox(ui::label("RT ambient occlusion", idSuffix).c_str(), &ambientOcclusion);
    ImGui::EndDisabled();
    // The effect boxes count as a change only while ray tracing is on.
    if (enabled) {
        changed |= effectsChanged;
    } else {
        // With ray tracing off, the effects are taken back from the frame. A write caused by the
        // mode or quality combo then carries the game's effect values unchanged.
        shadows = game.rtShadows;
        reflections = game.rtReflections;
        ambientOcclusion = game.rtAmbientOcclusion;
    }

    if (game.hardwareRtAvailable) {
        ui::colouredText(ui::kOnlineGreen, "Hardware RT: AVAILABLE");
    } else {
        ui::dimText("Hardware RT: unavailable");
    }
    ImGui::TextDisabled("Software GPU: %s | CPU: %s", game.softwareGpuRtAvailable ? "yes" : "no",
                        game.softwareCpuRtAvailable ? "yes" : "no");
    // The game's status text shows only while hardware ray tracing is unavailable.
    if (!game.rayTracingStatus.empty() && !game.hardwareRtAvailable) {
        ui::wrappedText(game.rayTracingStatus);
    }

    if (changed) {
        *bindings.rayTracingEnabled = enabled;
        *bindings.rayTracingMode = mode;
        *bindings.rayTracingQuality = quality;
        *bindings.rtShadows = shadows;
        *bindings.rtReflections = reflections;
        *bindings.rtAmbientOcclusion = ambientOcclusion;
        *bindings.rayTracingApplyRequested = true;
    }
}

} // namespace halvek
