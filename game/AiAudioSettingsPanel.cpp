// AI audio settings panel (Czech labels without diacritics).
#include "game/AiAudioSettingsPanel.h"

#include <algorithm>

#include <imgui.h>

#include "game/UiText.h"

namespace halvek {

namespace {

constexpr const char* kComputeNames[] = {"Auto (NPU > GPU > CPU)", "NPU / AI chip", "GPU", "CPU"};
// Colour of the message shown when an NPU is found but its backend is not ready.
const ImVec4 kNpuAmber{1.0f, 0.72f, 0.25f, 1.0f};

} // namespace

// Edits local copies of the frame's values and writes all five settings back, with the apply
// request, only when a widget reported a change; every binding pointer is written then and must be
// valid.
void drawAiAudioSettingsPanel(const AiAudioSettingsPanelBindings& bindings, const char* idSuffix, float itemWidth) {
    const GameFrameBlock& game = bindings.frame->game;
    bool enabled = game.aiAudioEnabled;
    // Clamped to the four entries of kComputeNames so the combo never indexes past them.
    int device = std::clamp(game.aiComputeBackend, 0, 3);
    bool sfx = game.aiSfx;
    bool ambience = game.aiAmbience;
    bool music = game.aiMusic;
    bool changed = false;

    changed |= ImGui::Checkbox(ui::label("Generovat zvuky pomoci AI", idSuffix).c_str(), &enabled);
    if (!game.aiAudioText.empty()) {
        ui::wrappedText("Status: " + game.aiAudioText);
    }
    if (game.npuDetected) {
        ui::wrappedText("NPU: " + (game.npuName.empty() ? std::string("detekovano") : game.npuName));
        if (game.npuBackendReady) {
            ui::colouredText(ui::kOnlineGreen, "ACE-Step NPU backend: " + game.npuBackendText);
        } else {
            ui::colouredText(kNpuAmber, "NPU detekovano, ACE-Step backend zatim neni v APK");
        }
    } else {
        ui::dimText("NPU: nebylo detekovano / API jej nehlasi");
    }
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("AI compute", idSuffix).c_str(), &device, kComputeNames, 4);

    // Disabled boxes never change a value, whatever activates them.
    ImGui::BeginDisabled(!enabled);
    bool kindsChanged = ImGui::Checkbox(ui::label("SFX / kroky / interakce", idSuffix).c_str(), &sfx);
    kindsChanged |= ImGui::Checkbox(ui::label("Atmosfera", idSuffix).c_str(), &ambience);
    kindsChanged |= ImGui::Checkbox(ui::label("Hudba", idSuffix).c_str(), &music);
    ImGui::EndDisabled();
    // While generation is off the kinds are reset to the frame's values, so a write-back caused by
    // the on/off box or the device leaves them as they were.
    if (enabled) {
        changed |= kindsChanged;
    } else {
        sfx = game.aiSfx;
        ambience = game.aiAmbience;
        music = game.aiMusic;
    }

    // Nothing is written when nothing changed, so the apply flag is raised only after an edit.
    if (changed) {
        *bindings.aiAudioEnabled = enabled;
        *bindings.aiComputeBackend = device;
        *bindings.aiSfx = sfx;
        *bindings.aiAmbience = ambience;
        *bindings.aiMusic = music;
        *bindings.aiAudioApplyRequested = true;
    }
}

} // namespace halvek
