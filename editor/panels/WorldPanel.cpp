// World panel widgets and the world clock.
#include "editor/panels/WorldPanel.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/CelestialMeshSlot.h"
#include "editor/panels/LabelColumn.h"
#include "editor/panels/SectionHeading.h"
#include "editor/panels/SelectionPreview.h"
#include "editor/services/EditModeDrawItems.h"
#include "editor/state/EditorState.h"

namespace halvek {

// Converts the day length into hours of clock per editor second: 24 / (dayLengthMinutes * 60).
// With a 24-minute day that is 24 / 1440 = 1/60 h per second, so dt = 0.5 adds about 0.0083 h. The
// sum is wrapped with fmod, so 23.99 + 0.02 becomes 0.01.
void advanceWorldClock(WorldSettings& world, float dt) {
    // Written as a negated comparison so that a NaN day length also returns early, since every
    // comparison with NaN is false.
    if (!world.dayNightCycle || !(world.dayLengthMinutes > 0.01f)) return;
    float hours = std::fmod(world.timeOfDayHours + 24.0f / (world.dayLengthMinutes * 60.0f) * dt, 24.0f);
    // fmod keeps the sign of its first argument, so a negative dt or start time gives a negative
    // result. Adding 24 brings it back into 0..24, for example -0.5 becomes 23.5.
    if (hours < 0.0f) hours += 24.0f;
    world.timeOfDayHours = hours;
}

// Checks the minimum first and the maximum second. If the bounds were ever inverted, the maximum
// check runs last and Kill Z ends at worldMaxY.
void clampKillZ(WorldSettings& world) {
    if (world.killZ < world.worldMinY) world.killZ = world.worldMinY;
    if (world.killZ > world.worldMaxY) world.killZ = world.worldMaxY;
}

namespace {
// The widgets of the window above the selection preview.
void drawWorldSettings(EditorState& state, WorldSettings& world) {
    ImGui::Checkbox(state.tr("world.sky"), &world.skyEnabled);
    ImGui::Checkbox(state.tr("world.cycle"), &world.dayNightCycle);
    ImGui::SliderFloat(columnLabel(state.tr("world.time")), &world.timeOfDayHours, 0.0f, 24.0f, "%.2f h");
    // The lower bound of 0.1 minutes keeps an edited day length above the 0.01 threshold at which
    // advanceWorldClock stops the clock.
    ImGui::DragFloat(columnLabel(state.tr("world.length")), &world.dayLengthMinutes, 0.25f, 0.1f, 1440.0f, "%.3f");
    ImGui::ColorEdit3(columnLabel(state.tr("world.day_sky")), &world.daySkyColor.x, ImGuiColorEditFlags_NoAlpha);
    ImGui::ColorEdit3(columnLabel(state.tr("world.night_sky")), &world.nightSkyColor.x, ImGuiColorEditFlags_NoAlpha);
    ImGui::ColorEdit3(columnLabel(state.tr("world.horizon")), &world.horizonColor.x, ImGuiColorEditFlags_NoAlpha);
    ImGui::SliderFloat(columnLabel(state.tr("world.sun")), &world.sunIntensity, 0.0f, 5.0f, "%.3f");
    ImGui::SliderFloat(columnLabel(state.tr("world.ambient")), &world.ambientIntensity, 0.0f, 2.0f, "%.3f");
    ImGui::Text("Sun elevation factor: %.2f", sunElevationFactor(world.timeOfDayHours));

    sectionHeading("Slunce / Měsíc / hvězdy");
    ImGui::Checkbox("Zobrazit Slunce", &world.showSun);
    checkboxOnRow("Zobrazit Měsíc", &world.showMoon);
    ImGui::Checkbox("Zobrazit hvězdy", &world.showStars);
    ImGui::SliderFloat(columnLabel("Velikost Slunce"), &world.sunScale, 0.15f, 5.0f, "%.2fx");
    ImGui::SliderFloat(columnLabel("Velikost Měsíce"), &world.moonScale, 0.15f, 5.0f, "%.2fx");
    ImGui::SliderFloat(columnLabel("Jas hvězd"), &world.starBrightness, 0.0f, 4.0f, "%.2fx");
    // Each slot gets its own id string so that the three slots' widgets do not share ImGui ids.
    drawCelestialMeshSlot(state, "Slunce", world.sunMesh, "SunMeshSlot");
    drawCelestialMeshSlot(state, "Měsíc", world.moonMesh, "MoonMeshSlot");
    drawCelestialMeshSlot(state, "Hvězdy", world.starMesh, "StarMeshSlot");

    sectionHeading("World Bounds / smrt a respawn");
    // Each bound's drag range is read from the other bound's current value, leaving at least 1 m
    // between them. Because the Max drag reads worldMinY after the Min drag, an edit made this
    // frame is already respected.
    ImGui::DragFloat(columnLabel("Min Y světa"), &world.worldMinY, 10.0f, -1000000.0f, world.worldMaxY - 1.0f,
                     "%.0f m", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat(columnLabel("Max Y světa"), &world.worldMaxY, 10.0f, world.worldMinY + 1.0f, 1000000.0f, "%.0f m",
                     ImGuiSliderFlags_AlwaysClamp);
    // The Kill Z range uses the bounds as they stand after the two drags above.
    ImGui::DragFloat(columnLabel("Kill Z"), &world.killZ, 1.0f, world.worldMinY, world.worldMaxY, "%.1f m",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::Checkbox("Respawn hráče po pádu pod Kill Z", &world.respawnBelowKillZ);
    // Moving Min or Max Y can leave Kill Z outside the range without the Kill Z drag being
    // touched. For example, with Kill Z at -50 and Min Y raised to -20, Kill Z becomes -20 here.
    clampKillZ(world);
    textDisabledWrapped("%s",
                        "Výškový rozsah je gameplay limit scény, ne limit floatového rendereru. Kill Z může být pod "
                        "terénem.");
}
} // namespace

// The clock is stepped before the panel scope can return early, so time keeps moving while the
// panel is closed.
void drawWorldPanel(EditorState& state, float dt) {
    WorldSettings& world = state.scene.world;
    advanceWorldClock(world, dt);

    PanelScope panel(state, EditorPanel::World);
    // When the scope tests false, nothing below is drawn, including the selection preview.
    if (!panel) return;
    // One label column for the whole panel keeps the widgets' edges aligned
    // and its text clear of the scroll bar.
    const LabelColumn column;
    // The settings and the preview are drawn while the LabelColumn is alive, so both use its
    // column.
    drawWorldSettings(state, world);
    drawSelectionPreview(state);
}

} // namespace halvek
