// The hierarchy, console and viewport panels inside whole editor frames: their
// buttons and fields pressed through the UI library, and the gizmo drawn over
// them.
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/frame/DockLayout.h"
#include "editor/frame/EditorFrame.h"
#include "editor/play/PlayMode.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportTools.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

using test::EditorHarness;

// The content window a docked panel drew last frame ("<host>/<panel>_<id>").
std::string panelWindow(const char* host, const char* panel) {
    const ImGuiWindow* window = test::findWindowContaining(std::string(host) + "/" + panel + "_");
    return window != nullptr ? window->Name : std::string();
}

TEST(HierarchyPanelFrames, ButtonsAddEntitiesWithoutUndo) {
    EditorHarness editor;
    editor.frame();
    const std::string hierarchy = panelWindow("##HalvekDockLeftTop", "Hierarchy");
    ASSERT_FALSE(hierarchy.empty());
    EditorState& state = editor.state();
    const std::size_t before = state.scene.entities().size();

    test::pressNextFrame(test::itemId(hierarchy.c_str(), {}, "+ Entita"));
    editor.frame();
    ASSERT_EQ(state.scene.entities().size(), before + 1);
    EXPECT_EQ(state.scene.entities().back().name, "New Entity");
    EXPECT_EQ(state.selectedEntityId, state.scene.entities().back().id);

    test::pressNextFrame(test::itemId(hierarchy.c_str(), {}, "+ Hráč"));
    editor.frame();
    ASSERT_EQ(state.scene.entities().size(), before + 2);
    EXPECT_EQ(state.scene.entities().back().name, "PlayerStart");
    EXPECT_TRUE(state.scene.entities().back().playerStart.has_value());
    EXPECT_TRUE(state.undoHistory.undoLabels.empty());
}

TEST(ViewportPanelFrames, ToolRowShowsTheActiveToolsBracketed) {
    EditorHarness editor;
    editor.frame();
    const std::string viewport = panelWindow("##HalvekDockCentre", "Viewport");
    ASSERT_FALSE(viewport.empty());
    EditorState& state = editor.state();
    EXPECT_GE(state.viewportSize.x, 8.0f);
    EXPECT_GE(state.viewportSize.y, 8.0f);

    test::pressNextFrame(test::itemId(viewport.c_str(), {}, "SCULPT"));
    editor.frame();
    EXPECT_EQ(state.brushTool, 1);
    test::pressNextFrame(test::itemId(viewport.c_str(), {}, "R ROTATE"));
    editor.frame();
    EXPECT_EQ(state.brushTool, 0);
    EXPECT_EQ(state.gizmoMode, 1);
    test::pressNextFrame(test::itemId(viewport.c_str(), {}, "[R ROTATE]"));
    editor.frame();
    EXPECT_EQ(state.gizmoMode, 1);
    test::pressNextFrame(test::itemId(viewport.c_str(), {}, "W MOVE"));
    editor.frame();
    EXPECT_EQ(state.gizmoMode, 0);
}

// Drags a payload of `size` bytes (the first bytes of `id`) from a test window
// onto the middle of the viewport surface and lets go there.
void dropOnViewport(EditorHarness& editor, const char* type, std::uint64_t id, int size) {
    EditorState& state = editor.state();
    const ImVec2 from(state.viewportOrigin.x + 40.0f, state.viewportOrigin.y + 30.0f);
    const ImVec2 to(state.viewportOrigin.x + state.viewportSize.x * 0.5f,
                    state.viewportOrigin.y + state.viewportSize.y * 0.5f);
    auto step = [&](const ImVec2& mouse, bool down) {
        test::setMouse(mouse, down);
        editor.ui().frame([&] {
            RenderFrame frame;
            runEditorFrame(state, 1.0f / 60.0f, InputState{}, frame);
            ImGui::SetNextWindowPos(ImVec2(from.x - 30.0f, from.y - 20.0f));
            ImGui::SetNextWindowSize(ImVec2(100.0f, 60.0f));
            ImGui::Begin("##DragSource", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::SetCursorScreenPos(ImVec2(from.x - 20.0f, from.y - 10.0f));
            ImGui::Button("source", ImVec2(40.0f, 20.0f));
            if (ImGui::BeginDragDropSource()) {
                ImGui::SetDragDropPayload(type, &id, static_cast<std::size_t>(size));
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        });
    };
    step(from, false);
    step(from, true);
    step(ImVec2(from.x + 20.0f, from.y + 20.0f), true);
    step(to, true);
    step(to, true);
    step(to, false);
    step(to, false);
}

TEST(ViewportPanelFrames, DropsReadPayloadsOfTheirOwnSizeOnly) {
    struct Case {
        const char* what;
        const char* type;
        int size;
        bool placed;
    };
    const Case cases[] = {
        {"an entity id of 8 bytes", "HALVEK_ENTITY", 8, true},
        {"an entity payload of 4 bytes", "HALVEK_ENTITY", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness editor;
        EditorState& state = editor.state();
        Entity& rock = state.scene.createEntity("Rock");
        rock.mesh = MeshComponent{"rock.obj", 0, true};
        const std::uint64_t rockId = rock.id;
        editor.frame();
        const std::size_t before = state.scene.entities().size();
        dropOnViewport(editor, c.type, rockId, c.size);
        EXPECT_EQ(state.scene.entities().size(), before + (c.placed ? 1 : 0));
        if (c.placed) {
            EXPECT_EQ(state.scene.entities().back().name, "Rock Copy");
            EXPECT_EQ(state.selectedEntityId, state.scene.entities().back().id);
            EXPECT_EQ(state.statusText, "Entita vložena do světa");
        }
    }
}

// A right click without a drag opens the viewport's menu; its "Odebrat ze
// světa" is the hierarchy's command: one undo step, the entity's sound gone.
TEST(ViewportPanelFrames, ContextMenuRemoveTakesOneUndoStepAndStopsTheSound) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const std::uint64_t bell = state.scene.createEntity("Bell").id;
    state.selectedEntityId = bell;
    state.activeVoices[bell] = 5;
    editor.frame();
    const ImVec2 centre(state.viewportOrigin.x + state.viewportSize.x * 0.5f,
                        state.viewportOrigin.y + state.viewportSize.y * 0.5f);
    auto step = [&](bool rightDown) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre;
        io.MouseDown[1] = rightDown;
        editor.frame();
    };
    step(false);
    step(true);
    step(false);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    ASSERT_NE(g.OpenPopupStack.back().Window, nullptr);
    const std::string menu = g.OpenPopupStack.back().Window->Name;
    test::pressNextFrame(test::itemId(menu.c_str(), {}, "Odebrat ze světa"));
    editor.frame();
    EXPECT_EQ(state.scene.findEntity(bell), nullptr);
    EXPECT_EQ(state.selectedEntityId, 0u);
    EXPECT_EQ(state.activeVoices.count(bell), 0u);
    ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Odebrat entitu");
    state.undoHistory.undo();
    EXPECT_NE(state.scene.findEntity(bell), nullptr);
}

// Moves the mouse and sets the left button, then runs one editor frame.
void mouseFrame(EditorHarness& editor, const glm::vec2& mouse, bool leftDown) {
    test::setMouse(ImVec2(mouse.x, mouse.y), leftDown);
    editor.frame();
}

// The camera looks along +Z from 3 m in front of a selected crate placed so
// that its gizmo origin sits just inside the viewport's left edge, level with
// the Hierarchy: the X handle (pointing left on screen) reaches over it.
TEST(ViewportPanelFrames, GizmoHandlesTakeClicksOnlyOverTheViewport) {
    struct Case {
        const char* what;
        float grabFromEdge;  // where on the X handle the click lands, pixels right of the viewport's edge
        bool drags;
    };
    const Case cases[] = {
        {"over the viewport", 12.0f, true},
        {"over the Hierarchy", -20.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness editor;
        EditorState& state = editor.state();
        state.camera.position = glm::vec3(0.0f, 0.0f, -3.0f);
        state.camera.yaw = 0.0f;
        state.camera.pitch = 0.0f;
        Entity& crate = state.scene.createEntity("Crate");
        crate.mesh = MeshComponent{"crate.obj", 0, true};
        const std::uint64_t crateId = crate.id;
        state.selectedEntityId = crateId;
        editor.frame();
        editor.frame();

        // Screen positions are affine in x and y at a fixed depth: solve for
        // the world point under the wanted pixel.
        auto screen = [&](const glm::vec3& p) {
            return *worldToScreen(p, editor.lastFrame().viewProjection, state.viewportOrigin, state.viewportSize);
        };
        const glm::vec2 s0 = screen(glm::vec3(0.0f));
        const glm::vec2 perX = screen(glm::vec3(1.0f, 0.0f, 0.0f)) - s0;
        const glm::vec2 perY = screen(glm::vec3(0.0f, 1.0f, 0.0f)) - s0;
        ASSERT_LT(perX.x, 0.0f) << "+X points left on screen";
        const DockRect& hierarchy = state.dockRegions[static_cast<int>(DockRegion::LeftTop)];
        const glm::vec2 wanted(state.viewportOrigin.x + 40.0f, hierarchy.y + hierarchy.height * 0.6f);
        const glm::vec3 at((wanted.x - s0.x) / perX.x, (wanted.y - s0.y) / perY.y, 0.0f);
        state.scene.findEntity(crateId)->transform.position = at;
        const float length = gizmoHandleLength(at, state.camera.position);
        const glm::vec2 origin = screen(at);
        const glm::vec2 tip = screen(at + glm::vec3(length, 0.0f, 0.0f));
        ASSERT_LT(tip.x, state.viewportOrigin.x - 30.0f) << "the X handle reaches over the left column";
        ASSERT_GT(origin.y, state.viewportOrigin.y + 10.0f);
        ASSERT_LT(origin.y, hierarchy.y + hierarchy.height);

        const float t = (state.viewportOrigin.x + c.grabFromEdge - origin.x) / (tip.x - origin.x);
        const glm::vec2 grab = origin + (tip - origin) * t;
        mouseFrame(editor, grab, false);
        mouseFrame(editor, grab, true);
        mouseFrame(editor, grab + glm::vec2(-25.0f, 0.0f), true);
        mouseFrame(editor, grab + glm::vec2(-25.0f, 0.0f), false);

        const Entity* moved = state.scene.findEntity(crateId);
        ASSERT_NE(moved, nullptr);
        const bool recorded = !state.undoHistory.undoLabels.empty() &&
                              state.undoHistory.undoLabels.back() == "Posun gizmem";
        EXPECT_EQ(recorded, c.drags);
        if (c.drags) {
            EXPECT_GT(moved->transform.position.x, at.x + 0.05f) << "dragged along +X";
            EXPECT_EQ(state.statusText, "Posun gizmem: Crate");
        } else {
            EXPECT_EQ(moved->transform.position, at);
            EXPECT_NE(state.statusText, "Posun gizmem: Crate");
        }
        EXPECT_EQ(state.gizmoDragAxis, 0u);
    }
}

// Typing in the console when play starts: the field lets go of the keyboard,
// so holding W walks the player instead of filling the field, and Enter runs
// nothing.
TEST(ConsolePanelFrames, StartingPlayTakesTheKeyboardFromTheField) {
    struct Case {
        const char* what;
        bool byCommand;  // else play is started from elsewhere, as a bridge request does
    };
    for (const Case c : {Case{"the console's own play command", true}, Case{"a play request", false}}) {
        SCOPED_TRACE(c.what);
        EditorHarness editor;
        EditorState& state = editor.state();
        // The console alone in the bottom region, so its tab is the shown one.
        state.showAssets = state.showOutput = state.showPlugins = false;
        editor.frame();
        editor.frame();
        const std::string console = panelWindow("##HalvekDockBottom", "Console");
        ASSERT_FALSE(console.empty());
        const ImGuiID field = test::itemId(console.c_str(), {}, "##ConsoleCommand");
        test::pressNextFrame(field);
        editor.frame();
        ASSERT_EQ(ImGui::GetCurrentContext()->ActiveId, field) << "the field has the keyboard";

        if (c.byCommand) {
            test::typeText("play");
            editor.frame();
            test::setEnterDown(true);
            editor.frame();
            test::setEnterDown(false);
        } else {
            test::typeText("he");
            editor.frame();
            startPlayMode(state);
        }
        editor.frame();
        ASSERT_TRUE(state.playing);
        EXPECT_NE(ImGui::GetCurrentContext()->ActiveId, field);

        InputState walk;
        walk.keyW = true;
        for (int i = 0; i < 4; ++i) {
            test::typeText("w");  // what a held W also sends as text
            editor.frame(walk);
        }
        test::setEnterDown(true);
        editor.frame();
        test::setEnterDown(false);
        editor.frame();

        EXPECT_TRUE(state.playing);
        for (const std::string& line : state.consoleLog) {
            EXPECT_FALSE(line.starts_with("Neznámý příkaz")) << line;
        }
        EXPECT_TRUE(state.consoleLog.back().starts_with(c.byCommand ? "PLAY: " : "Halvek Engine CMD"))
            << state.consoleLog.back();
    }
}

} // namespace
} // namespace halvek
