// The Graphics panel: quality profile, frame-rate cap, ray tracing and upscaling.
#include "editor/panels/GraphicsPanel.h"

#include <array>
#include <cstdint>

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/LabelColumn.h"
#include "editor/panels/SectionHeading.h"
#include "editor/services/QualityProfiles.h"
#include "editor/state/EditorState.h"
#include "render/raytracing/RayTracingPath.h"
#include "render/upscale/UpscalerChoice.h"

namespace halvek {

namespace {

// Pairs a cap value with the label the combo shows for it.
struct FrameRateCap {
    std::uint32_t value;
    const char* text;
};
// These are the only caps the combo offers. A fpsCap not in the list (e.g. 75) previews as "30
// FPS", because selected stays 0 until a cap is picked.
constexpr std::array<FrameRateCap, 8> kFrameRateCaps{{{30, "30 FPS"},
                                                      {60, "60 FPS"},
                                                      {90, "90 FPS"},
                                                      {120, "120 FPS"},
                                                      {144, "144 FPS"},
                                                      {165, "165 FPS"},
                                                      {240, "240 FPS"},
                                                      {250, "250 FPS"}}};

// A combo over a one-byte setting; true when the user picked an item.
template <std::size_t N>
bool byteCombo(const char* label, std::uint8_t& value, const std::array<const char*, N>& items) {
    // The stored byte is used directly as the combo index, so it must stay below N to name an
    // item. Picks are 0 to N-1, so they always fit back into a byte. Example: mode 2 shows
    // "Hardware".
    int index = value;
    if (!ImGui::Combo(columnLabel(label), &index, items.data(), static_cast<int>(N))) return false;
    value = static_cast<std::uint8_t>(index);
    return true;
}

void drawFrameRateCap(EditorState& state) {
    int selected = 0;
    // The values are distinct, so at most one entry matches.
    for (std::size_t i = 0; i < kFrameRateCaps.size(); ++i) {
        if (kFrameRateCaps[i].value == state.fpsCap) selected = static_cast<int>(i);
    }
    if (ImGui::BeginCombo(columnLabel(state.tr("graphics.fps")), kFrameRateCaps[selected].text)) {
        for (std::size_t i = 0; i < kFrameRateCaps.size(); ++i) {
            // A pick writes fpsCap and passes it to the backend at once. This happens even when
            // the current item is picked again.
            if (ImGui::Selectable(kFrameRateCaps[i].text, static_cast<int>(i) == selected)) {
                state.fpsCap = kFrameRateCaps[i].value;
                state.backend->setFrameRateLimit(state.fpsCap);
            }
        }
        ImGui::EndCombo();
    }
}

void drawRayTracing(EditorState& state) {
    sectionHeading(state.tr("graphics.rt"));
    RayTracingSettings& rt = state.rayTracing;
    bool changed = ImGui::Checkbox(state.tr("graphics.rt_enable"), &rt.enabled);
    // Results are merged with |= rather than ||, so every widget is still drawn after an earlier
    // one reports a change; || would skip drawing the rest for that frame.
    changed |= byteCombo(state.tr("graphics.rt_mode"), rt.mode,
                         std::array<const char*, 5>{"Off", "Auto", "Hardware", "Software GPU", "Software CPU"});
    changed |= byteCombo(state.tr("graphics.rt_quality"), rt.quality,
                         std::array<const char*, 4>{"Low", "Medium", "High", "Ultra"});
    changed |= ImGui::Checkbox(state.tr("graphics.shadows"), &rt.shadows);
    changed |= checkboxOnRow(state.tr("graphics.reflections"), &rt.reflections);
    changed |= checkboxOnRow(state.tr("graphics.ao"), &rt.ambientOcclusion);
    // Settings reach the backend only in a frame where something changed. The backend's reply
    // lands in rendererMessage, which is printed under the upscaling section.
    if (changed) state.backend->applyRayTracingSettings(rt, state.rendererMessage);
    // The status is read every frame, so "Active" shows the path the backend resolved. Under Auto,
    // that can differ from the mode requested.
    const RayTracingStatus& status = state.backend->rayTracingStatus();
    ImGui::TextWrapped("Active: %s | %s", rayTracingModeName(status.resolvedPath), status.text.c_str());
}

void drawUpscaling(EditorState& state) {
    sectionHeading(state.tr("graphics.upscale"));
    UpscalingSettings& up = state.upscaling;
    bool changed = ImGui::Checkbox(state.tr("graphics.up_enable"), &up.enabled);
    changed |= byteCombo(state.tr("graphics.upscaler"), up.backend,
                         std::array<const char*, 4>{"Off", "Auto", "AMD FSR 3.1", "NVIDIA DLSS"});
    changed |= byteCombo(state.tr("graphics.up_quality"), up.quality,
                         std::array<const char*, 5>{"Native AA", "Quality", "Balanced", "Performance",
                                                    "Ultra Performance"});
    // Each change rebuilds the upscaler and waits for the GPU, which on a
    // software driver stalls every frame of a drag: the sharpness reaches
    // the backend once, when the slider lets go.
    ImGui::SliderFloat(columnLabel(state.tr("graphics.sharpen")), &up.sharpness, 0.0f, 1.0f, "%.3f");
    // During a drag, up.sharpness already changes each frame but is not applied. It reaches the
    // backend in the frame the slider is released after an edit, or along with any other change.
    changed |= ImGui::IsItemDeactivatedAfterEdit();
    if (changed) state.backend->applyUpscalingSettings(up, state.rendererMessage);
    const UpscalingStatus& status = state.backend->upscalingStatus();
    // The ratio prints with two decimals, e.g. 1.5 shows as "1.50x".
    ImGui::TextWrapped("Active: %s / %s | ratio %.2fx | runtime %s", upscalerName(status.resolvedBackend),
                       upscalerQualityName(status.quality), status.upscaleRatio, status.pluginLive ? "READY" : "OFF");
}

// The panel's widgets inside its scrolling region.
void drawGraphicsSettings(EditorState& state, const QualityProfile& profile) {
    // One label column for the whole panel keeps the widgets' edges aligned.
    const LabelColumn column;
    // The combo's return value is ignored: a pick only writes state.qualityProfile. The distances
    // below come from `profile`, looked up before this frame's combo, so a new profile's numbers
    // show from the next frame.
    const std::array<const char*, 4> profiles{"Performance", "Balanced", "High", "Ultra"};
    ImGui::Combo(columnLabel(state.tr("graphics.profile")), &state.qualityProfile, profiles.data(), 4);
    ImGui::TextWrapped("Draw %.0f m | Shadows %.0f m | Cluster %.0f m", profile.drawDistance, profile.shadowDistance,
                       profile.clusterRange);
    drawFrameRateCap(state);
    ImGui::Checkbox(state.tr("graphics.dynamic"), &state.dynamicResolution);
    drawRayTracing(state);
    drawUpscaling(state);
    ImGui::TextWrapped("%s", state.rendererMessage.c_str());
    sectionHeading("Performance Debug");
    // fpsCap is a 32-bit unsigned value, printed with %u.
    ImGui::Text("Target FPS: %u", state.fpsCap);
    ImGui::Text("VSync: %s", state.vsyncRequested ? "ON" : "OFF");
}

} // namespace

void drawGraphicsPanel(EditorState& state) {
    // The profile the frame is rendered with, taken before the combo may change it.
    const QualityProfile& profile = qualityProfileAt(state.qualityProfile);
    PanelScope panel(state, EditorPanel::Graphics);
    if (!panel) return;
    // The bordered child scrolls the settings on its own, independently of the panel window.
    ImGui::BeginChild("##GraphicsScroll", ImVec2(0.0f, 0.0f), true);
    drawGraphicsSettings(state, profile);
    ImGui::EndChild();
}

} // namespace halvek
