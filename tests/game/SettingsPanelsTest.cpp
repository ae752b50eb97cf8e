// Video, ray-tracing and AI audio panels in a headless UI: what they show
// from the settings in force and what a change requests.
#include <gtest/gtest.h>

#include "game/AiAudioSettingsPanel.h"
#include "game/RayTracingSettingsPanel.h"
#include "game/VideoSettingsPanel.h"
#include "render/api/GameUiState.h"
#include "tests/support/HeadlessUi.h"

namespace halvek {
namespace {

using test::itemId;
using test::pressNextFrame;
using test::shows;

// The window every panel is drawn in, and the root of every item ID below.
constexpr const char* kWindow = "panel";

// The draw helpers bind a panel's pointers to frame, input and state. The panel reads the values
// it shows from frame and writes changes and apply requests into state.
struct GamePanelFixture : ::testing::Test {
    test::HeadlessUi ui;
    GameUiState state;
    RenderFrame frame;
    InputState input;

    std::string drawVideo() {
        VideoSettingsPanelBindings b{&frame,        &state.portrait,   &input,         &state.resolutionWidth,
                                     &state.resolutionHeight, &state.fullscreen, &state.qualityPreset,
                                     &state.frameLimit, &state.vsync, &state.dynamicResolution,
                                     &state.videoApplyRequested};
        // The suffix "pause" makes every item label end in "##pause".
        return ui.frameInWindow(kWindow, [&] { drawVideoSettingsPanel(b, "pause", 260.0f); });
    }
    std::string drawRayTracing() {
        RayTracingSettingsPanelBindings b{&frame,           &state.rayTracingEnabled, &state.rayTracingMode,
                                          &state.rayTracingQuality, &state.rtShadows, &state.rtReflections,
                                          &state.rtAmbientOcclusion, &state.rayTracingApplyRequested};
        // The ray tracing panel uses suffix "main" and width 300.
        return ui.frameInWindow(kWindow, [&] { drawRayTracingSettingsPanel(b, "main", 300.0f); });
    }
    std::string drawAiAudio() {
        AiAudioSettingsPanelBindings b{&frame,           &state.aiAudioEnabled, &state.aiComputeBackend,
                                       &state.aiSfx,     &state.aiAmbience,     &state.aiMusic,
                                       &state.aiAudioApplyRequested};
        return ui.frameInWindow(kWindow, [&] { drawAiAudioSettingsPanel(b, "pause", 260.0f); });
    }
    // Opens a combo box, then picks an entry of its popup.
    template <typename Draw>
    void pickComboEntry(Draw draw, const char* comboLabel, int entry) {
        // The first press opens the combo, and its popup is then found as "##Combo_00", the name
        // ImGui gives the first open combo popup.
        pressNextFrame(itemId(kWindow, {}, comboLabel));
        draw();
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        // An entry's ID hashes its int index into the popup window's ID, as PushID(int) does, and
        // then the label text. comboItemText must be set before calling.
        const ImGuiID scope = ImHashData(&entry, sizeof(entry), popup->ID);
        pressNextFrame(ImHashStr(comboItemText, 0, scope));
        draw();
    }
    // Label of the combo entry to press; stays null until a test sets it.
    const char* comboItemText = nullptr;
};

TEST_F(GamePanelFixture, VideoPanelShowsFallbacksForUnlistedValues) {
    struct Case {
        std::uint32_t width, height;
        std::int32_t quality, limit;
        const char* resolution;
        const char* preset;
        const char* limitText;
    };
    const Case cases[] = {
        {1024, 768, -1, 75, "{ 1600 x 900 }", "{ Performance }", "{ 60 FPS }"},
        {3440, 1440, 9, 0, "{ 3440 x 1440 ultrawide }", "{ Ultra }", "{ Unlimited }"},
        {1920, 1080, 1, 144, "{ 1920 x 1080 }", "{ Balanced }", "{ 144 FPS }"},
    };
    // Unlisted values show a fallback: 1024 x 768 as 1600 x 900, preset -1 as Performance, limit
    // 75 as 60 FPS. Preset 9 shows as Ultra and limit 0 as Unlimited. In none of the cases does
    // drawing alone request an apply.
    for (const Case& c : cases) {
        frame.game.resolutionWidth = c.width;
        frame.game.resolutionHeight = c.height;
        frame.game.qualityPreset = c.quality;
        frame.game.frameLimit = c.limit;
        const std::string text = drawVideo();
        EXPECT_TRUE(shows(text, c.resolution)) << text;
        EXPECT_TRUE(shows(text, c.preset)) << text;
        EXPECT_TRUE(shows(text, c.limitText)) << text;
        EXPECT_FALSE(state.videoApplyRequested);
    }
}

TEST_F(GamePanelFixture, VideoPanelWritesTheWholeSetOnOneChange) {
    frame.game.resolutionWidth = 1024;
    frame.game.resolutionHeight = 768;
    frame.game.frameLimit = 75;
    frame.game.dynamicResolution = false;
    // A portrait state with a 720 x 1280 window produces the orientation line.
    input.windowWidth = 720;
    input.windowHeight = 1280;
    state.portrait = true;
    std::string text = drawVideo();
    EXPECT_TRUE(shows(text, "Orientation: PORTRAIT | 720x1280")) << text;
    EXPECT_TRUE(shows(text, "OFF - frame limit controls FPS"));
    EXPECT_TRUE(shows(text, "Windowed mode - resolution can be changed safely"));
    state.resolutionWidth = 1;  // must be overwritten by the whole set

    // Toggling VSync alone requests an apply and writes the full set as displayed: the fallback
    // 1600 x 900 and 60 FPS, dynamic resolution off, and preset 2.
    pressNextFrame(itemId(kWindow, {}, "VSync##pause"));
    drawVideo();
    EXPECT_TRUE(state.videoApplyRequested);
    EXPECT_TRUE(state.vsync);
    EXPECT_EQ(state.resolutionWidth, 1600u);
    EXPECT_EQ(state.resolutionHeight, 900u);
    EXPECT_EQ(state.frameLimit, 60);
    EXPECT_FALSE(state.dynamicResolution);
    EXPECT_EQ(state.qualityPreset, 2);
}

TEST_F(GamePanelFixture, VideoPanelUnlimitedRequestsZero) {
    drawVideo();
    comboItemText = "Unlimited";
    // Entry 9 of the frame limit combo, labelled Unlimited, writes 0.
    pickComboEntry([&] { drawVideo(); }, "Frame limit##pause", 9);
    EXPECT_TRUE(state.videoApplyRequested);
    EXPECT_EQ(state.frameLimit, 0);
}

TEST_F(GamePanelFixture, RayTracingPanelClampsAndSendsUnchangedValues) {
    // Mode 9 shows as Software CPU and quality -3 as Low. The status text with specifiers appears
    // literally while hardware RT is unavailable.
    frame.game.rayTracingMode = 9;
    frame.game.rayTracingQuality = -3;
    frame.game.rayTracingStatus = "%s%n driver text";
    std::string text = drawRayTracing();
    EXPECT_TRUE(shows(text, "{ Software CPU }")) << text;
    EXPECT_TRUE(shows(text, "{ Low }"));
    EXPECT_TRUE(shows(text, "Hardware RT: unavailable"));
    EXPECT_TRUE(shows(text, "Software GPU: no | CPU: yes"));
    EXPECT_TRUE(shows(text, "%s%n driver text"));

    // Effect boxes are disabled while ray tracing is off: pressing does nothing.
    pressNextFrame(itemId(kWindow, {}, "RT shadows##main"));
    drawRayTracing();
    // A press on a disabled box requests no apply.
    EXPECT_FALSE(state.rayTracingApplyRequested);

    // Mode Off with the box ticked: both values go out unchanged.
    frame.game.rayTracingMode = 0;
    frame.game.rtShadows = false;
    // Ticking the box enables ray tracing while mode stays 0, quality goes out as 0 rather than
    // -3, and shadows stay false as the frame has them.
    pressNextFrame(itemId(kWindow, {}, "Ray Tracing##main"));
    drawRayTracing();
    EXPECT_TRUE(state.rayTracingApplyRequested);
    EXPECT_TRUE(state.rayTracingEnabled);
    EXPECT_EQ(state.rayTracingMode, 0);
    EXPECT_EQ(state.rayTracingQuality, 0);
    EXPECT_FALSE(state.rtShadows);

    // With hardware RT available, the status line and its text are no longer shown.
    frame.game.hardwareRtAvailable = true;
    text = drawRayTracing();
    EXPECT_TRUE(shows(text, "Hardware RT: AVAILABLE"));
    EXPECT_FALSE(shows(text, "driver text"));
}

TEST_F(GamePanelFixture, AiAudioPanelDefaultsAndNpuStates) {
    // Defaults: generation off, no status line, no NPU detected, the Auto backend, and all three
    // sound-kind boxes ticked.
    std::string text = drawAiAudio();
    EXPECT_TRUE(shows(text, "[ ] Generovat zvuky pomoci AI")) << text;
    EXPECT_FALSE(shows(text, "Status:"));
    EXPECT_TRUE(shows(text, "NPU: nebylo detekovano / API jej nehlasi"));
    EXPECT_TRUE(shows(text, "{ Auto (NPU > GPU > CPU) }"));
    EXPECT_TRUE(shows(text, "[x] SFX / kroky / interakce"));
    EXPECT_TRUE(shows(text, "[x] Atmosfera"));
    EXPECT_TRUE(shows(text, "[x] Hudba"));
    // The Hudba box is disabled while generation is off.
    pressNextFrame(itemId(kWindow, {}, "Hudba##pause"));
    drawAiAudio();
    EXPECT_FALSE(state.aiAudioApplyRequested) << "the sound-kind boxes are disabled while generation is off";

    // An NPU detected but unnamed, backend 5 shown as CPU, and the status text with specifiers
    // shown literally after "Status: ".
    frame.game.npuDetected = true;
    frame.game.aiComputeBackend = 5;
    frame.game.aiAudioText = "100% %s";
    text = drawAiAudio();
    EXPECT_TRUE(shows(text, "NPU: detekovano"));
    EXPECT_TRUE(shows(text, "NPU detekovano, ACE-Step backend zatim neni v APK"));
    EXPECT_TRUE(shows(text, "{ CPU }"));
    EXPECT_TRUE(shows(text, "Status: 100% %s"));

    // A named, ready NPU shows its name and its backend text.
    frame.game.npuName = "Hexagon";
    frame.game.npuBackendReady = true;
    frame.game.npuBackendText = "ready";
    text = drawAiAudio();
    EXPECT_TRUE(shows(text, "NPU: Hexagon"));
    EXPECT_TRUE(shows(text, "ACE-Step NPU backend: ready"));

    // Enabling generation requests an apply with enabled true and backend 3, starting from the 5
    // in the frame.
    pressNextFrame(itemId(kWindow, {}, "Generovat zvuky pomoci AI##pause"));
    drawAiAudio();
    EXPECT_TRUE(state.aiAudioApplyRequested);
    EXPECT_TRUE(state.aiAudioEnabled);
    EXPECT_EQ(state.aiComputeBackend, 3);
}

} // namespace
} // namespace halvek
