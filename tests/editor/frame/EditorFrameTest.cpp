// Whole editor frames in a headless UI: menus, shortcuts, the exception guard,
// smoke checks, title, dialogs and saving.
#include "editor/frame/EditorFrame.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/commands/EntityCommands.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/Shortcuts.h"
#include "editor/frame/UndoNotice.h"
#include "editor/play/PlayMode.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

using test::EditorHarness;

// Presses a menu-bar item in the next frame and runs that frame.
void openMenu(EditorHarness& editor, const char* label) {
    // test::itemId builds the ID from the window name, the ID-stack path ("##menubar") and the
    // label, so the queued press lands on the menu-bar button with that label; the press only
    // takes effect in the editor.frame() that follows.
    test::pressNextFrame(test::itemId("##MainMenuBar", {"##menubar"}, label));
    editor.frame();
}

// The window of the menu opened last (menus are popups named "##Menu_NN").
const char* openMenuWindow() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Yields an empty string rather than null when no popup is open, so callers can compare with
    // "" and build a std::string from the result.
    return g.OpenPopupStack.empty() ? "" : g.OpenPopupStack.back().Window->Name;
}

TEST(EditorFrame, FreshStartShowsDisabledUndo) {
    EditorHarness editor;
    editor.frame();
    openMenu(editor, "Upravit");
    // Opening the menu takes one frame; this second frame lets the popup draw its items, so
    // lastText holds their labels.
    editor.frame();
    EXPECT_TRUE(test::shows(editor.lastText(), "Undo")) << editor.lastText() << "/" << openMenuWindow();
    // With a step in the history the label reads "Undo: <step>", so the bare "Undo" without a
    // colon shows the item is drawn with no step behind it.
    EXPECT_FALSE(test::shows(editor.lastText(), "Undo:"));
    // A disabled item cannot be pressed.
    const std::string menu = openMenuWindow();
    test::pressNextFrame(test::itemId(menu.c_str(), {}, "Undo"));
    editor.frame();
    // An unchanged "Ready" status is how the test sees that pressing the disabled item ran
    // nothing.
    EXPECT_EQ(editor.state().statusText, "Ready");
}

// Moves the mouse down the open menu until the item `label` is under it.
bool hoverMenuItem(EditorHarness& editor, const std::string& menu, const char* label) {
    const ImGuiWindow* window = ImGui::FindWindowByName(menu.c_str());
    // A closed menu has no window, and the caller then sees false.
    if (window == nullptr) return false;
    const ImGuiID id = test::itemId(menu.c_str(), {}, label);
    // Walks a column 20 px inside the menu's left edge, running one editor frame per step so hover
    // is recomputed, until the item's ID is hovered; a negative x means it was never reached.
    return test::findItemInColumn(window, window->Pos.x + 20.0f, id, [&] { editor.frame(); }).x >= 0.0f;
}

// While playing, Undo and Redo keep their labels but are disabled: a click
// on them does nothing and the menu stays open. After play they work again.
TEST(EditorFrame, UndoAndRedoAreDisabledWhilePlaying) {
    // Each label gets a fresh editor, since a click that works changes the history the other label
    // depends on.
    for (const char* item : {"Undo: Vytvořit entitu", "Redo: Smazat entitu"}) {
        SCOPED_TRACE(item);
        EditorHarness editor;
        EditorState& state = editor.state();
        state.undoHistory.push("Vytvořit entitu");
        state.scene.createEntity("Rock");
        state.undoHistory.push("Smazat entitu");
        // After this undo the history holds one undo step ("Vytvořit entitu") and one redo step
        // ("Smazat entitu"), so both menu items carry a label.
        state.undoHistory.undo();
        ASSERT_EQ(state.undoHistory.redoLabels.size(), 1u);
        startPlayMode(state);
        editor.frame();
        // Entity count while playing, taken before the click so that a disabled click can be shown
        // to change nothing in the running scene.
        const std::size_t played = state.scene.entities().size();

        openMenu(editor, "Upravit");
        editor.frame();
        const std::string menu = openMenuWindow();
        ASSERT_FALSE(menu.empty());
        EXPECT_TRUE(test::shows(editor.lastText(), item)) << editor.lastText();
        ASSERT_TRUE(hoverMenuItem(editor, menu, item));
        // The UI library sets HoveredIdDisabled when the hovered item is drawn disabled.
        EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdDisabled);
        test::clickInPlace([&] { editor.frame(); });
        // The popup still being the same window shows the click was swallowed rather than closing
        // the menu.
        EXPECT_EQ(openMenuWindow(), menu) << "the click did not take";
        EXPECT_EQ(state.scene.entities().size(), played);

        stopPlayMode(state);
        // The menu stayed open across stopPlayMode, so the item is hovered again without reopening
        // it.
        ASSERT_TRUE(hoverMenuItem(editor, menu, item));
        EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdDisabled);
        test::clickInPlace([&] { editor.frame(); });
        // A working Undo or Redo puts its own full label in the status line, and the click then
        // closes the menu.
        EXPECT_EQ(state.statusText, item);
        EXPECT_EQ(openMenuWindow(), "");
    }
}

TEST(EditorFrame, ExitClosesMenusAndEndsTheLoop) {
    EditorHarness editor;
    editor.frame();
    openMenu(editor, "Soubor");
    editor.frame();
    const std::string menu = openMenuWindow();
    ASSERT_FALSE(menu.empty());
    const int countBefore = editor.state().frameCounter;
    test::pressNextFrame(test::itemId(menu.c_str(), {}, "Ukončit"));
    // frame() returning false is what ends the editor's run loop.
    EXPECT_FALSE(editor.frame());
    EXPECT_EQ(editor.windowStackAfterFrame(), 1);  // only the UI library's fallback window
    // The counter is unchanged because the frame stops as soon as the Exit item runs, before the
    // frame is counted.
    EXPECT_EQ(editor.state().frameCounter, countBefore);  // nothing after the menu ran
}

TEST(EditorFrame, EntityMenuCreatesWithUndoAndDeletes) {
    EditorHarness editor;
    editor.frame();
    openMenu(editor, "Entita");
    const std::string menu = openMenuWindow();
    test::pressNextFrame(test::itemId(menu.c_str(), {}, "Vytvořit prázdnou entitu"));
    editor.frame();
    EditorState& state = editor.state();
    // Two entities: the one the editor starts with (the smoke title below shows "1 entities") and
    // the new one.
    ASSERT_EQ(state.scene.entities().size(), 2u);
    EXPECT_EQ(state.scene.entities().back().name, "Entity");
    EXPECT_EQ(state.selectedEntityId, state.scene.entities().back().id);
    EXPECT_EQ(state.statusText, "Entity created");
    ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Vytvořit entitu");

    // Delete key: one undo step, selection none.
    editor.setKey(test::kHarnessDeleteKey, true);
    editor.frame();
    editor.setKey(test::kHarnessDeleteKey, false);
    EXPECT_EQ(state.scene.entities().size(), 1u);
    EXPECT_EQ(state.selectedEntityId, 0u);
    EXPECT_EQ(state.statusText, "Entita smazána klávesou Delete");
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Smazat entitu");
    // Ctrl+Z (the key labelled Z) brings it back.
    editor.setCtrl(true);
    // Ctrl is set before Z is pressed, so the frame sees the chord and not a bare Z.
    editor.setKey('Z', true);
    editor.frame();
    editor.setKey('Z', false);
    editor.setCtrl(false);
    EXPECT_EQ(state.scene.entities().size(), 2u);
    EXPECT_EQ(state.statusText, "Undo: Smazat entitu");
}

// Deletes with the Delete key until the undo budget drops a step: the notice
// follows the command's own status, stays behind later statuses for a few
// seconds and stays in the console.
TEST(EditorFrame, UndoBudgetNoticeFollowsTheCommandsStatus) {
    EditorHarness editor;
    EditorState& state = editor.state();
    // Forty long-named entities make each scene snapshot large enough for the budget below to
    // bite.
    for (int i = 0; i < 40; ++i) state.scene.createEntity("Entity with a name longer than short " + std::to_string(i));
    const std::size_t snapshot = sceneSnapshotBytes(state.scene);
    // With a snapshot of N bytes the budget is 2.5 N: two held snapshots use 2 N and fit, and a
    // third would need 3 N, so the oldest must go.
    state.undoHistory.setMemoryBudget(snapshot * 5 / 2);  // two steps fit, a third does not
    const std::string notice = "Undo: zahozeno nejstarších kroků: 1 (limit paměti 0 MiB)";
    // Each press selects the last entity first, so every press deletes one entity and pushes one
    // undo step; the frame with the key up ends the press.
    const auto pressDelete = [&] {
        state.selectedEntityId = state.scene.entities().back().id;
        editor.setKey(test::kHarnessDeleteKey, true);
        editor.frame();
        editor.setKey(test::kHarnessDeleteKey, false);
        editor.frame();
    };
    pressDelete();
    pressDelete();
    EXPECT_EQ(state.statusText, "Entita smazána klávesou Delete");
    // The third step goes past 2.5 snapshots, so one step is dropped and two remain.
    pressDelete();
    EXPECT_EQ(state.undoHistory.undoLabels.size(), 2u);
    EXPECT_EQ(state.statusText, "Entita smazána klávesou Delete | " + notice);
    EXPECT_EQ(state.consoleLog.back(), notice);

    // A later status within the few seconds gets the notice too; after them it does not.
    state.statusText = "Gizmo: posun";
    InputState slow;
    // Each slow frame reports half of kUndoNoticeSeconds of real time, so the notice still shows
    // after one of them; after three it no longer does.
    slow.realFrameSeconds = kUndoNoticeSeconds / 2.0f;
    editor.frame(slow);
    EXPECT_EQ(state.statusText, "Gizmo: posun | " + notice);
    state.statusText = "Gizmo: posun";
    editor.frame(slow);
    editor.frame(slow);
    EXPECT_EQ(state.statusText, "Gizmo: posun");
    // However many statuses carried the notice, the console logged it only once.
    EXPECT_EQ(std::count(state.consoleLog.begin(), state.consoleLog.end(), notice), 1);
}

// Past the step cap each creation drops the oldest step, and the status line
// and the console name it.
TEST(EditorFrame, UndoStepCapNoticeNamesTheDroppedSteps) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const std::string notice = "Undo: zahozeno nejstarších kroků: 1 (limit 64 kroků): Vytvořit entitu";
    // 66 creations: the first 64 fill the cap, and i = 64 and i = 65 each drop the oldest step,
    // giving two notices and 64 steps left.
    for (int i = 0; i < 66; ++i) {
        createEmptyEntity(state, true);
        editor.frame();
        EXPECT_EQ(state.statusText, i < 64 ? "Entity created" : "Entity created | " + notice) << i;
    }
    EXPECT_EQ(std::count(state.consoleLog.begin(), state.consoleLog.end(), notice), 2);
    EXPECT_EQ(state.undoHistory.undoLabels.size(), 64u);
}

TEST(EditorFrame, ShortcutDecision) {
    // Each case feeds decideShortcuts the keys held plus three flags (playing, a text field
    // active, a selection present) and lists the actions expected, in order.
    struct Case {
        const char* name;
        ShortcutKeys keys;
        bool playing, textInput, selection;
        std::vector<ShortcutAction> actions;
    };
    using A = ShortcutAction;
    ShortcutKeys ctrlS;
    ctrlS.ctrl = true;
    ctrlS.s = true;
    ShortcutKeys ctrlShiftS = ctrlS;
    ctrlShiftS.shift = true;
    ShortcutKeys plainS;
    plainS.s = true;
    ShortcutKeys ctrlZY;
    // Z and Y held together in one frame give both actions, Undo before Redo.
    ctrlZY.ctrl = ctrlZY.z = ctrlZY.y = true;
    ShortcutKeys ctrlO;
    ctrlO.ctrl = ctrlO.o = true;
    ShortcutKeys ctrlW;
    ctrlW.ctrl = ctrlW.w = true;
    ShortcutKeys r;
    r.r = true;
    ShortcutKeys del;
    del.del = true;
    // Ctrl does not block the gizmo key W, play mode blocks even Ctrl+S, and an active text field
    // blocks Delete even with a selection.
    const Case cases[] = {
        {"Ctrl+S saves", ctrlS, false, false, false, {A::SaveScene}},
        {"Ctrl+Shift+S asks", ctrlShiftS, false, false, false, {A::SaveSceneAs}},
        {"S alone", plainS, false, false, false, {}},
        {"Ctrl+Z and Y", ctrlZY, false, false, false, {A::Undo, A::Redo}},
        {"Ctrl+O", ctrlO, false, false, false, {A::OpenScene}},
        {"W with Ctrl", ctrlW, false, false, false, {A::GizmoMove}},
        {"R", r, false, false, false, {A::GizmoRotate}},
        {"Delete with selection", del, false, false, true, {A::DeleteSelected}},
        {"Delete without selection", del, false, false, false, {}},
        {"playing", ctrlS, true, false, true, {}},
        {"text field", del, false, true, true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideShortcuts(c.keys, c.playing, c.textInput, c.selection), c.actions) << c.name;
    }
}

TEST(EditorFrame, DockRegionsFollowTheWorkArea) {
    // Two work areas, each 19 px below the top for the menu bar; every check is a proportion of
    // the area, so both sizes must pass.
    for (const DockRect work : {DockRect{0, 19, 1600, 881}, DockRect{0, 19, 1024, 749}}) {
        const auto r = dockRegions(work);
        const DockRect& centre = r[static_cast<int>(DockRegion::Centre)];
        const DockRect& leftTop = r[static_cast<int>(DockRegion::LeftTop)];
        const DockRect& leftBottom = r[static_cast<int>(DockRegion::LeftBottom)];
        const DockRect& right = r[static_cast<int>(DockRegion::Right)];
        const DockRect& bottom = r[static_cast<int>(DockRegion::Bottom)];
        // The left column is 19% of the width; the right column takes 23% of what is left, and the
        // centre takes the rest.
        const float left = work.width * 0.19f;
        EXPECT_FLOAT_EQ(leftTop.width, left);
        EXPECT_FLOAT_EQ(leftTop.height, work.height * 0.36f);
        EXPECT_FLOAT_EQ(leftBottom.y + leftBottom.height, work.y + work.height);
        EXPECT_FLOAT_EQ(right.width, (work.width - left) * 0.23f);
        EXPECT_FLOAT_EQ(right.x + right.width, work.width);
        EXPECT_FLOAT_EQ(bottom.height, work.height * 0.27f);
        EXPECT_FLOAT_EQ(centre.x, left);
        EXPECT_FLOAT_EQ(centre.width + right.width + left, work.width);
        EXPECT_FLOAT_EQ(centre.y + centre.height, bottom.y);
        EXPECT_FLOAT_EQ(bottom.width, centre.width);
    }
    // 1600 x 900 with a 19 px menu bar, as the editor opens.
    const DockRect centre = dockRegions({0, 19, 1600, 881})[static_cast<int>(DockRegion::Centre)];
    // Traced for 1600 wide: left = 1600 × 0.19 = 304; right = (1600 − 304) × 0.23 = 298.08; centre
    // = 1296 − 298.08 = 997.92. For height, 881 − 881 × 0.27 = 643.13.
    EXPECT_FLOAT_EQ(centre.x, 304.0f);
    EXPECT_FLOAT_EQ(centre.y, 19.0f);
    EXPECT_NEAR(centre.width, 997.92f, 0.01f);
    EXPECT_NEAR(centre.height, 643.13f, 0.01f);
}

TEST(EditorFrame, PanelsSitInTheirRegionsAndCloseBoxesClearFlags) {
    EditorHarness editor;
    editor.frame();
    editor.frame();
    EditorState& state = editor.state();
    // A fresh start writes the preferences file with the layout version and the language.
    EXPECT_EQ(state.layoutVersion, 3);
    EXPECT_EQ(test::readFile(state.prefsPath), "language=cs\nlayout_version=3\n");
    const ImGuiWindow* bottom = ImGui::FindWindowByName("##HalvekDockBottom");
    ASSERT_NE(bottom, nullptr);
    const DockRect& rect = state.dockRegions[static_cast<int>(DockRegion::Bottom)];
    EXPECT_NEAR(bottom->Pos.x, rect.x, 1.0f);
    EXPECT_NEAR(bottom->Size.y, rect.height, 1.0f);
    // Assets, Console, Output and Plugins share the bottom tab bar; a cleared
    // flag (what the tab's close box does) takes the tab away.
    ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(ImHashStr("##Panels", 0, bottom->ID));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->Tabs.Size, 4);
    state.showOutput = false;
    editor.frame();
    editor.frame();
    // With showOutput cleared, the Output tab leaves the shared bar, leaving three tabs.
    EXPECT_EQ(bar->Tabs.Size, 3);
    // Resize: the hosts follow.
    ImGui::GetIO().DisplaySize = ImVec2(1024, 768);
    editor.frame();
    editor.frame();
    EXPECT_FLOAT_EQ(state.dockRegions[static_cast<int>(DockRegion::Right)].x +
                        state.dockRegions[static_cast<int>(DockRegion::Right)].width,
                    1024.0f);
}

TEST(EditorFrame, AnExceptionInAPanelLeavesTheNextFrameNormal) {
    EditorHarness editor;
    editor.frame();
    EditorState& state = editor.state();
    // stderr is captured so the failure log can be checked, including how often it is printed.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        // ui().frame runs a bare UI frame, so runGuardedFrame is called directly around a body
        // that throws.
        editor.ui().frame([&] {
            EXPECT_TRUE(runGuardedFrame(state, [&]() -> bool {
                // The throw leaves a panel scope, a window, an ID and a child window open; the
                // guard has to unwind all of them for the frame to end cleanly.
                PanelScope panel(state, EditorPanel::Hierarchy);
                ImGui::Begin("Loose window");
                ImGui::PushID("scope");
                ImGui::BeginChild("inner");
                throw std::runtime_error("panel broke");
            }));
            // Inside the same frame the window stack is back to its base of one window, so nothing
            // opened by the failed body is left on it.
            EXPECT_EQ(ImGui::GetCurrentContext()->CurrentWindowStack.Size, 1);
        });
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // Two failures with the same message print one line.
    EXPECT_EQ(err, "[Editor] frame failed: panel broke\n");  // once per distinct message
    EXPECT_EQ(state.statusText, "Frame failed: panel broke");
    // A normal frame right after the failures runs and keeps the loop going.
    EXPECT_TRUE(editor.frame());
    EXPECT_EQ(editor.windowStackAfterFrame(), 1);
}

TEST(EditorFrame, SmokeEndsInTheNinthFrameAndTitleCounts) {
    EditorHarness editor;
    EditorState& state = editor.state();
    // In smoke mode the editor ends its own run after a fixed number of frames.
    state.smokeTest = true;
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(editor.frame()) << i;
    EXPECT_FALSE(editor.frame());
    EXPECT_EQ(state.frameCounter, 9);
    // The title gathers the engine name, the project, the scene file, the mode, the entity count
    // and the resident terrain count.
    EXPECT_EQ(editor.lastFrame().windowTitle,
              "Halvek Engine 0.2 | Ferrowind | Starter.fwscene | EDIT | 1 entities | terrain resident 0");
}

// Failed frames count: a smoke run whose frames keep failing ends after its
// ninth, marked failed only when that ninth frame failed.
TEST(EditorFrame, SmokeEndsAfterNineFramesWhateverTheyEndWith) {
    for (const bool ninthFails : {true, false}) {
        SCOPED_TRACE(ninthFails ? "ninth fails" : "ninth succeeds");
        EditorHarness editor;
        EditorState& state = editor.state();
        state.smokeTest = true;
        testing::internal::CaptureStderr();
        std::vector<bool> goOn;
        // The loop stops at the first false and never runs past 12 frames, so any frame beyond the
        // ninth would show up as extra entries in goOn.
        for (int frame = 1; frame <= 12 && (goOn.empty() || goOn.back()); ++frame) {
            if (frame < 9 || ninthFails) {
                editor.ui().frame([&] {
                    // A frame whose body throws still counts toward the nine; the guard returns
                    // whether the run may go on.
                    goOn.push_back(runGuardedFrame(state, []() -> bool { throw std::runtime_error("panel broke"); }));
                });
            } else {
                goOn.push_back(editor.frame());
            }
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(goOn, std::vector<bool>({true, true, true, true, true, true, true, true, false}));
        EXPECT_EQ(state.frameCounter, 9);
        // runEndedOnFailedFrame follows only the last frame, so eight failed frames before a good
        // ninth leave it false.
        EXPECT_EQ(state.runEndedOnFailedFrame, ninthFails);
    }
}

TEST(EditorFrame, LiveRenderCheck) {
    {  // no dispatch: applied in the second frame, fails in the 26th
        EditorHarness editor;
        EditorState& state = editor.state();
        state.smokeTest = state.liveRenderSmoke = true;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int frames = 0;
        while (editor.frame() && frames < 100) ++frames;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(frames, 25);
        // The upscaler settings are applied once, with backend 2 and sharpness 0.18.
        ASSERT_EQ(editor.backend().upscalingApplied.size(), 1u);
        EXPECT_EQ(editor.backend().upscalingApplied[0].backend, 2);
        EXPECT_FLOAT_EQ(editor.backend().upscalingApplied[0].sharpness, 0.18f);
        EXPECT_EQ(out, "[EditorLiveSmoke] runtime FSR enable=OK status=ok\n");
        EXPECT_EQ(err, "[EditorLiveSmoke] FAIL no real vendor upscaler dispatch\n");
        EXPECT_FALSE(state.liveRenderPassed);
    }
    {  // a dispatch counted: passes before any UI of that frame
        EditorHarness editor;
        EditorState& state = editor.state();
        state.smokeTest = state.liveRenderSmoke = true;
        // The resolved backend and the ratio set here are what the PASS line reports.
        editor.backend().upStatus.resolvedBackend = 2;
        editor.backend().upStatus.upscaleRatio = 1.5f;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(editor.frame());
        // The dispatch count is raised between frames; the second frame sees it and ends the run
        // with a pass.
        editor.backend().dispatchCount = 3;
        EXPECT_FALSE(editor.frame());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[EditorLiveSmoke] PASS real_dispatches=3 active=AMD FSR 3.1 ratio=1.5\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(state.liveRenderPassed);
    }
}

TEST(EditorFrame, FrameMeterUpdatesAtExactlyAThirdOfASecond) {
    EditorHarness editor;
    EditorState& state = editor.state();
    // A zero-length frame adds no frame to the count, since it spans no time.
    updateFrameMeter(state, 0.0f);
    EXPECT_EQ(state.fpsFrameCount, 0) << "the first frame of a run spans no time";
    // After 0.25 s a figure is shown at once: 1 frame / 0.25 s = 4.
    updateFrameMeter(state, 0.25f);
    EXPECT_FLOAT_EQ(state.fpsValue, 4.0f) << "a figure before the first window is full";
    updateFrameMeter(state, 0.1f);
    // Adding 0.1 s makes 0.35 s, past a third of a second, so the figure becomes 2 frames / 0.35 s
    // ≈ 5.71 and the count starts over.
    EXPECT_FLOAT_EQ(state.fpsValue, 2.0f / 0.35f);
    EXPECT_EQ(state.fpsFrameCount, 0);
}

TEST(EditorFrame, FrameRateTextKeepsADecimalBelowTen) {
    // Below 10 one decimal is kept; 9.96 rounds up to 10.0, so it already reads "FPS 10" without a
    // decimal.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "FPS 0.0"}, {0.3f, "FPS 0.3"}, {0.04f, "FPS 0.0"}, {9.94f, "FPS 9.9"},
        {9.96f, "FPS 10"}, {10.0f, "FPS 10"}, {59.6f, "FPS 60"}, {144.0f, "FPS 144"},
    };
    for (const auto& [fps, text] : cases) EXPECT_EQ(frameRateText(fps), text) << fps;
}

// Whole frames at a steady rate, each told its real length as the run loop
// tells it (the first none) while dt stays the harness's: the counter shows
// the real rate, and a figure within the first second.
TEST(EditorFrame, FrameMeterShowsTheRealRate) {
    for (const float fps : {0.5f, 5.0f, 60.0f}) {
        SCOPED_TRACE(fps);
        EditorHarness editor;
        EditorState& state = editor.state();
        InputState input;
        // The first frame is run with no real length, as the run loop's first frame has none.
        editor.frame(input);
        input.realFrameSeconds = 1.0f / fps;
        float elapsed = 0.0f;
        bool shownInFirstSecond = false;
        while (elapsed < 4.0f) {
            editor.frame(input);
            elapsed += input.realFrameSeconds;
            // At 0.5 fps one frame lasts 2 s, so "within the first second" is widened to the first
            // frame's length.
            if (elapsed <= std::max(1.0f, input.realFrameSeconds) && state.fpsValue > 0.0f) shownInFirstSecond = true;
        }
        EXPECT_TRUE(shownInFirstSecond);
        // After four seconds the figure must be within 5% of the true rate.
        EXPECT_NEAR(state.fpsValue, fps, fps * 0.05f);
    }
}

// The fly camera moves by real time: one second of W covers the same ground
// at 5 and at 60 frames per second, though dt is clamped for the simulation.
TEST(EditorFrame, FlyCameraCoversTheSameGroundAtAnyRate) {
    for (const float fps : {5.0f, 60.0f}) {
        SCOPED_TRACE(fps);
        EditorHarness editor;
        EditorState& state = editor.state();
        editor.frame();
        ImGuiWindow* viewport = nullptr;
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            // The first window whose name contains "Viewport" is taken as the viewport panel.
            if (std::string(window->Name).find("Viewport") != std::string::npos && viewport == nullptr)
                viewport = window;
        }
        ASSERT_NE(viewport, nullptr);
        // The viewport gets focus so that W drives the fly camera instead of UI input.
        ImGui::FocusWindow(viewport);
        const glm::vec3 start = state.camera.position;
        InputState walk;
        walk.keyW = true;
        walk.realFrameSeconds = 1.0f / fps;
        // fps frames of 1/fps seconds make one second of real time, so the camera should move
        // cameraSpeed units whatever the rate.
        for (int i = 0; i < static_cast<int>(fps); ++i) editor.frame(walk);
        ASSERT_TRUE(state.viewportFocused);
        EXPECT_NEAR(glm::length(state.camera.position - start), state.cameraSpeed, state.cameraSpeed * 0.01f);
    }
}

TEST(EditorFrame, SavingDuringPlayWritesTheAuthoredScene) {
    EditorHarness editor;
    EditorState& state = editor.state();
    state.scene.createEntity("Rock").transform.position = glm::vec3(1.0f, 2.0f, 3.0f);
    startPlayMode(state);
    ASSERT_TRUE(state.playing);
    // Changes made while playing stand in for the simulation's own; the save must ignore them.
    state.scene.entities().back().transform.position.y = -50.0f;  // the simulation moved it
    state.scene.createEntity("Spawned by a trigger");
    const auto path = editor.root() / "saved.fwscene";
    saveSceneAs(state, path);
    const Scene saved = loadScene(path);
    EXPECT_EQ(saved.entities().size(), 2u);
    // The saved file holds the authored height 2, not −50, and neither the entity spawned during
    // play.
    EXPECT_FLOAT_EQ(saved.entities()[1].transform.position.y, 2.0f);
    EXPECT_EQ(state.statusText, "Scéna uložena: " + path.string());
    stopPlayMode(state);
    // Leaving play restores the authored scene: the starting entity and Rock.
    EXPECT_EQ(state.scene.entities().size(), 2u);
}

TEST(EditorFrame, SaveAndOpenCommands) {
    EditorHarness editor;
    EditorState& state = editor.state();
    {  // no extension: ".fwscene" appended; another extension kept
        // A path with no extension gets ".fwscene" added, and scenePath takes the added name.
        saveSceneAs(state, editor.root() / "level");
        EXPECT_EQ(state.scenePath, editor.root() / "level.fwscene");
        EXPECT_TRUE(std::filesystem::exists(editor.root() / "level.fwscene"));
        saveSceneAs(state, editor.root() / "level.txt");
        EXPECT_TRUE(std::filesystem::exists(editor.root() / "level.txt"));
    }
    {  // a failed save keeps the path
        const auto before = state.scenePath;
        test::writeFile(editor.root() / "blocker", "x");
        // "blocker" is a plain file, so a file cannot be written beneath it and the save fails.
        saveSceneAs(state, editor.root() / "blocker" / "x.fwscene");
        EXPECT_EQ(state.scenePath, before);
        EXPECT_TRUE(state.statusText.starts_with("Uložení selhalo: ")) << state.statusText;
    }
    {  // open stops play, empties the history; a bad file keeps the scene
        state.undoHistory.push("Vytvořit entitu");
        startPlayMode(state);
        // showOutput is cleared so the test can see that opening a scene shows it again.
        state.showOutput = false;
        openScene(state, editor.root() / "level.fwscene");
        EXPECT_FALSE(state.playing);
        EXPECT_TRUE(state.undoHistory.undoScenes.empty());
        EXPECT_TRUE(state.showOutput);
        EXPECT_EQ(state.statusText, "Scéna načtena: " + (editor.root() / "level.fwscene").string());
        test::writeFile(editor.root() / "bad.fwscene", "garbage\n");
        const std::size_t count = state.scene.entities().size();
        openScene(state, editor.root() / "bad.fwscene");
        EXPECT_EQ(state.scene.entities().size(), count);
        EXPECT_TRUE(state.statusText.starts_with("Načtení selhalo: Invalid scene header: ")) << state.statusText;
    }
    {  // a large scene and its history go the same way (they are freed on a worker)
        // 12,000 entities make the scene and its undo snapshots large, so both are freed off the
        // calling thread.
        for (int i = 0; i < 12'000; ++i) {
            state.scene.createEntity("Crate with a long enough name " + std::to_string(i));
        }
        state.undoHistory.push("Vytvořit entitu");
        state.scene.createEntity("After");
        state.undoHistory.push("Vytvořit entitu");
        state.undoHistory.undo();
        ASSERT_TRUE(state.undoHistory.canRedo());
        openScene(state, editor.root() / "level.fwscene");
        EXPECT_EQ(state.scene.entities().size(), loadScene(editor.root() / "level.fwscene").entities().size());
        EXPECT_FALSE(state.undoHistory.canUndo());
        EXPECT_FALSE(state.undoHistory.canRedo());
        // After opening, the history holds no bytes at all, and it still takes new steps.
        EXPECT_EQ(state.undoHistory.bytesHeld(), 0u);
        state.undoHistory.push("Vytvořit entitu");
        EXPECT_EQ(state.undoHistory.undoScenes.size(), 1u);
    }
}

TEST(EditorFrame, DialogAnswersAreTakenOnce) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const std::string chosen = (editor.root() / "out.fwscene").string();
    const char* list[] = {chosen.c_str(), nullptr};
    // Answers are delivered as the file dialog's callback would deliver them: a null-terminated
    // list with filter index 0.
    onFileDialogResult(&state.saveSceneDialog, list, 0);
    const std::string folder = (editor.root() / "pkg").string();
    const char* folderList[] = {folder.c_str(), nullptr};
    onFileDialogResult(&state.packageFolderDialog, folderList, 0);
    // One frame applies both answers: the scene is saved to the chosen path and the package target
    // folder is set.
    editor.frame();
    EXPECT_TRUE(std::filesystem::exists(chosen));
    EXPECT_EQ(state.scenePath, chosen);
    ASSERT_TRUE(state.packageBuild.targetFolder);
    EXPECT_EQ(*state.packageBuild.targetFolder, folder);
    EXPECT_TRUE(state.packageWindowOpen);
    EXPECT_EQ(state.statusText, "Cíl balení: " + folder);
    std::filesystem::remove(chosen);
    editor.frame();
    // The file is not written again, so each answer is applied once and then dropped.
    EXPECT_FALSE(std::filesystem::exists(chosen));
}

} // namespace
} // namespace halvek
