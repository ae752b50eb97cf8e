// The hierarchy, console and viewport panels inside whole editor frames: their
// buttons and fields pressed through the UI library.
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/frame/EditorFrame.h"
#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"

namespace halvek {
namespace {

using test::EditorHarness;

// The content window a docked panel drew last frame ("<host>/<panel>_<id>").
std::string panelWindow(const char* host, const char* panel) {
    const std::string prefix = std::string(host) + "/" + panel + "_";
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).starts_with(prefix)) return window->Name;
    }
    return {};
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
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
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

} // namespace
} // namespace halvek
