// Video settings panel.
#include "game/VideoSettingsPanel.h"

#include <algorithm>

#include <imgui.h>

#include "game/UiText.h"

namespace halvek {

namespace {

// One entry of the resolution combo: the text shown and the size written back when it is chosen.
struct Resolution {
    const char* label;
    std::uint32_t width;
    std::uint32_t height;
};

constexpr Resolution kResolutions[] = {
    {"1280 x 720", 1280, 720},   {"1366 x 768", 1366, 768},   {"1600 x 900", 1600, 900},
    {"1920 x 1080", 1920, 1080}, {"2560 x 1440", 2560, 1440}, {"3440 x 1440 ultrawide", 3440, 1440},
    {"3840 x 2160", 3840, 2160},
};
constexpr const char* kQualityNames[] = {"Performance", "Balanced", "Quality", "Ultra"};
constexpr const char* kFrameLimitNames[] = {"30 FPS",  "45 FPS",  "60 FPS",  "90 FPS",  "120 FPS",
                                            "144 FPS", "165 FPS", "240 FPS", "250 FPS", "Unlimited"};
// Parallel to kFrameLimitNames: entry i holds the rate that name i describes, and 0 stands for
// "Unlimited".
constexpr std::int32_t kFrameLimitValues[] = {30, 45, 60, 90, 120, 144, 165, 240, 250, 0};

// Gives an array's element count as an int, the type the combo calls take, taken from the array
// type itself.
template <typename T, std::size_t N>
int countOf(const T (&)[N]) {
    return static_cast<int>(N);
}

} // namespace

// Follows the same pattern as the ray-tracing panel: locals start from the settings in force, and
// on any change the whole set is written with the apply request. frame, portrait and input are
// read on every call, so they must be valid.
void drawVideoSettingsPanel(const VideoSettingsPanelBindings& bindings, const char* idSuffix, float itemWidth) {
    const GameFrameBlock& game = bindings.frame->game;
    bool changed = false;

    // A size missing from the table, such as 1024 x 768, shows as index 2 ("1600 x 900"). If any
    // other widget then changes, 1600 x 900 is written back.
    int resolution = 2;
    for (int i = 0; i < countOf(kResolutions); ++i) {
        if (kResolutions[i].width == game.resolutionWidth && kResolutions[i].height == game.resolutionHeight) {
            resolution = i;
            break;
        }
    }
    // The combo takes an array of label pointers, so the labels are gathered from the table in the
    // same order, which keeps index i pointing at kResolutions[i].
    const char* resolutionLabels[countOf(kResolutions)];
    for (int i = 0; i < countOf(kResolutions); ++i) {
        resolutionLabels[i] = kResolutions[i].label;
    }
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("Resolution", idSuffix).c_str(), &resolution, resolutionLabels,
                            countOf(kResolutions));

    bool fullscreen = game.fullscreen;
    changed |= ImGui::Checkbox(ui::label("Fullscreen", idSuffix).c_str(), &fullscreen);
    ui::dimText(fullscreen ? "Fullscreen uses selected render target / display mode"
                           : "Windowed mode - resolution can be changed safely");

    // The clamp keeps the index inside the four preset names.
    int quality = std::clamp(game.qualityPreset, 0, 3);
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("Quality", idSuffix).c_str(), &quality, kQualityNames, countOf(kQualityNames));

    bool vsync = game.vsync;
    changed |= ImGui::Checkbox(ui::label("VSync", idSuffix).c_str(), &vsync);
    ImGui::SameLine();
    ui::dimText(vsync ? "ON - synchronized to display" : "OFF - frame limit controls FPS");

    // A limit missing from the list, such as 75, shows as "60 FPS" (index 2), and 60 is written
    // back on any change.
    int frameLimit = 2;
    for (int i = 0; i < countOf(kFrameLimitValues); ++i) {
        if (kFrameLimitValues[i] == game.frameLimit) {
            frameLimit = i;
            break;
        }
    }
    ImGui::SetNextItemWidth(itemWidth);
    changed |= ImGui::Combo(ui::label("Frame limit", idSuffix).c_str(), &frameLimit, kFrameLimitNames,
                            countOf(kFrameLimitNames));

    bool dynamicResolution = game.dynamicResolution;
    changed |= ImGui::Checkbox(ui::label("Dynamic Resolution", idSuffix).c_str(), &dynamicResolution);

    // Shown for information only; this line changes no setting.
    ImGui::TextDisabled("Orientation: %s | %dx%d", *bindings.portrait ? "PORTRAIT" : "LANDSCAPE",
                        static_cast<int>(bindings.input->windowWidth), static_cast<int>(bindings.input->windowHeight));

    // The indices are mapped back to values: the resolution index becomes a width and height, and
    // the frame-limit index becomes a rate, so "Unlimited" writes 0.
    if (changed) {
        *bindings.resolutionWidth = kResolutions[resolution].width;
        *bindings.resolutionHeight = kResolutions[resolution].height;
        *bindings.fullscreen = fullscreen;
        *bindings.qualityPreset = quality;
        *bindings.frameLimit = kFrameLimitValues[frameLimit];
        *bindings.vsync = vsync;
        *bindings.dynamicResolution = dynamicResolution;
        *bindings.videoApplyRequested = true;
    }
}

} // namespace halvek
