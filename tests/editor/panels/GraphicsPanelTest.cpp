// The Graphics panel against the fake render backend.
#include "editor/panels/GraphicsPanel.h"

#include <gtest/gtest.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

// Each test gets a fresh harness; the helpers draw the Graphics panel alone and find its items by
// label inside the window whose name holds "##GraphicsScroll".
class GraphicsPanel : public ::testing::Test {
protected:
    EditorState& state() { return editor_.state(); }
    test::FakeRenderBackend& backend() { return editor_.backend(); }

    std::string frame() { return editor_.panelFrame(drawGraphicsPanel); }
    ImGuiWindow* panelWindow() { return test::findWindowContaining("##GraphicsScroll"); }
    // Item ids are hashed from the panel window's name, so a frame must already have run before an
    // id is asked for; each test starts with one.
    ImGuiID id(const char* label) { return test::itemId(panelWindow()->Name, {}, label); }
    void press(const char* label) {
        // The press only lands during the frame that follows, so frame() runs it at once.
        test::pressNextFrame(id(label));
        frame();
    }
    // Opens the combo labelled `label` and picks `item` in its popup (the
    // items of a list combo sit under their index's id scope).
    void pick(const char* label, const char* item, int listIndex = -1) {
        press(label);
        // The press opens the popup; this extra frame draws it, so its window is on the popup
        // stack before its name is read.
        frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_FALSE(g.OpenPopupStack.empty());
        const char* popup = g.OpenPopupStack.back().Window->Name;
        // A listIndex of -1 means the items sit directly under the popup; otherwise they are
        // looked up under that index's scope.
        test::pressNextFrame(listIndex < 0 ? test::itemId(popup, {}, item) : test::itemId(popup, {listIndex}, item));
        frame();
    }

    test::EditorHarness editor_;
};

// These are the panel's default values; drawing it alone applies nothing to the backend.
TEST_F(GraphicsPanel, ShowsTheProfileDistancesAndPerformanceLines) {
    const std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, "Draw 350 m | Shadows 90 m | Cluster 220 m")) << shown;
    EXPECT_TRUE(test::shows(shown, "120 FPS")) << shown;
    EXPECT_TRUE(test::shows(shown, "Target FPS: 120")) << shown;
    EXPECT_TRUE(test::shows(shown, "VSync: OFF")) << shown;
    EXPECT_TRUE(test::shows(shown, "Live renderer settings ready")) << shown;
    EXPECT_TRUE(test::shows(shown, "Active: OFF | ")) << shown;
    // Either the whole status line or just its tail is accepted.
    EXPECT_TRUE(test::shows(shown, "Active: OFF / NATIVE AA | ratio 0.00x | runtime OFF") ||
                test::shows(shown, "ratio 0.00x | runtime OFF"))
        << shown;
    EXPECT_TRUE(backend().rayTracingApplied.empty());
    EXPECT_TRUE(backend().upscalingApplied.empty());
}

// 75 is not one of the combo's items, so the combo falls back to its first item, "30 FPS", while
// the target line still reads 75.
TEST_F(GraphicsPanel, UnknownCapShowsTheFirstItemAndPickingReplacesIt) {
    state().fpsCap = 75;
    std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, "30 FPS")) << shown;
    EXPECT_TRUE(test::shows(shown, "Target FPS: 75")) << shown;
    pick(state().tr("graphics.fps"), "144 FPS");
    EXPECT_EQ(state().fpsCap, 144u);
    // Picking an item sends exactly one frame-rate limit to the backend.
    EXPECT_EQ(backend().frameRateLimits, std::vector<std::uint32_t>{144u});
}

// Two changes made in the same frame must reach the backend as a single apply that carries both of
// them.
TEST_F(GraphicsPanel, TwoRayTracingChangesInOneFrameApplyOnce) {
    frame();
    // The mouse clicks "enable" while the keyboard toggles "shadows", in the
    // same frame.
    const ImGuiID enable = id(state().tr("graphics.rt_enable"));
    const ImVec2 at = test::findItemByHover(panelWindow(), enable, [&] { frame(); });
    ASSERT_GE(at.x, 0.0f) << "enable check box not found";
    test::setMouse(at, true);
    frame();
    // Pressing the mouse button alone applies nothing; the click completes when the button is
    // released.
    ASSERT_TRUE(backend().rayTracingApplied.empty());
    test::setMouse(at, false);
    test::pressNextFrame(id(state().tr("graphics.shadows")));
    frame();
    ASSERT_EQ(backend().rayTracingApplied.size(), 1u);
    EXPECT_TRUE(backend().rayTracingApplied[0].enabled);
    EXPECT_FALSE(backend().rayTracingApplied[0].shadows);
    // This extra frame checks that the apply is not sent again.
    frame();
    EXPECT_EQ(backend().rayTracingApplied.size(), 1u);
}

// Even when the backend refuses, the user's choice is kept, and its message is shown exactly,
// including the bar, the percent sign and the quotes.
TEST_F(GraphicsPanel, RefusalKeepsTheChoiceAndShowsTheMessageVerbatim) {
    backend().refuseSettings = true;
    backend().settingsMessage = "Upscaler unavailable: no FSR 3.1 runtime (amd_fidelityfx_vk.dll) | 50% \"x\"";
    frame();
    press(state().tr("graphics.up_enable"));
    ASSERT_EQ(backend().upscalingApplied.size(), 1u);
    EXPECT_TRUE(state().upscaling.enabled);
    const std::string shown = frame();
    EXPECT_TRUE(test::shows(shown, backend().settingsMessage)) << shown;

    // In a list combo, the item at index 4 still reaches both the backend and the state while the
    // backend keeps refusing.
    pick(state().tr("graphics.rt_mode"), "Software CPU", 4);
    ASSERT_EQ(backend().rayTracingApplied.size(), 1u);
    EXPECT_EQ(backend().rayTracingApplied[0].mode, 4);
    EXPECT_EQ(state().rayTracing.mode, 4);
}

TEST_F(GraphicsPanel, SharpeningReachesTheBackendWhenTheDragEnds) {
    frame();
    const ImGuiID slider = id(state().tr("graphics.sharpen"));
    ImVec2 at = test::findItemByHover(panelWindow(), slider, [&] { frame(); });
    ASSERT_GE(at.x, 0.0f) << "slider not found";
    test::setMouse(at, true);
    frame();
    // Ten 6-pixel moves with the button held change the value but send nothing.
    for (int i = 0; i < 10; ++i) {
        at.x += 6.0f;
        test::setMouse(at, true);
        frame();
    }
    EXPECT_NE(state().upscaling.sharpness, 0.2f);
    EXPECT_TRUE(backend().upscalingApplied.empty());
    // Releasing the button sends one apply with the final value.
    test::setMouse(at, false);
    frame();
    ASSERT_EQ(backend().upscalingApplied.size(), 1u);
    EXPECT_FLOAT_EQ(backend().upscalingApplied[0].sharpness, state().upscaling.sharpness);
    frame();
    EXPECT_EQ(backend().upscalingApplied.size(), 1u);
}

TEST_F(GraphicsPanel, ProfileChoiceAndClosing) {
    frame();
    pick(state().tr("graphics.profile"), "Ultra", 3);
    EXPECT_EQ(state().qualityProfile, 3);
    // The frame that changed it still showed the old profile; the next shows the new one.
    EXPECT_TRUE(test::shows(frame(), "Draw 700 m | Shadows 150 m | Cluster 360 m"));
    // Once the panel is hidden, the next frame shows no distance line and its scroll window is no
    // longer active.
    state().showGraphics = false;
    EXPECT_FALSE(test::shows(frame(), "Draw "));
    EXPECT_EQ(test::findWindowContaining("##GraphicsScroll")->Active, false);
}

} // namespace
} // namespace halvek
