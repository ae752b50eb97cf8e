// The hierarchy, console and viewport panels inside whole editor frames: their
// buttons and fields pressed through the UI library.
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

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

} // namespace
} // namespace halvek
