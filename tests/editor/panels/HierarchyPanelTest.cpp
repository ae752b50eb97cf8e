// The Hierarchy panel on a long list: only the rows on screen are drawn, yet
// the list scrolls its whole length, follows a selection made elsewhere, and
// keeps a row's context menu while the row scrolls out of view.
#include "editor/panels/HierarchyPanel.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

constexpr int kRows = 3000;
constexpr int kLongNameRow = 2000;

std::string rowName(int row) {
    if (row == kLongNameRow) return "Crate-" + std::string(400, 'W');
    char name[32];
    std::snprintf(name, sizeof(name), "Crate-%05d", row);
    return name;
}

// A scene of `kRows` crates after whatever the harness starts with, drawn by
// the Hierarchy panel alone. The frames run without the UI log, which would
// make the UI library draw every row.
struct LongList {
    test::EditorHarness editor;
    std::vector<std::uint64_t> ids;

    LongList() {
        for (int i = 0; i < kRows; ++i) ids.push_back(editor.state().scene.createEntity(rowName(i)).id);
        frame();
        frame();
    }
    void frame() {
        editor.ui().frame([&] {
            ImGui::LogFinish();
            updateDockLayout(editor.state());
            drawHierarchyPanel(editor.state());
        });
    }
    ImGuiWindow* window() const { return test::findWindowContaining("##HalvekDockLeftTop/Hierarchy_"); }
    void scrollTo(float y) {
        ImGui::SetScrollY(window(), y);
        frame();
        frame();
    }
    ImGuiID rowId(int row) const {
        const void* key = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(ids[static_cast<std::size_t>(row)]));
        return ImHashData(&key, sizeof(key), window()->ID);
    }
    // Moves the mouse onto the row; false when it is not on screen.
    bool hover(int row) {
        return test::findItemByHover(window(), rowId(row), [&] { frame(); }).x >= 0.0f;
    }
};

TEST(HierarchyPanel, DrawsOnlyTheRowsOnScreenButScrollsTheWholeList) {
    LongList list;
    ASSERT_NE(list.window(), nullptr);
    const float rowHeight = ImGui::GetTextLineHeightWithSpacing();
    EXPECT_GT(list.window()->ScrollMax.y, (kRows - 100) * rowHeight) << "the list keeps its full height";
    // A row far below is not laid out: its long name does not widen the list.
    EXPECT_LT(list.window()->ContentSize.x, list.window()->Size.x);
    EXPECT_TRUE(list.hover(0));

    list.scrollTo(list.window()->ScrollMax.y * 0.5f);
    EXPECT_FALSE(list.hover(0));
    ASSERT_TRUE(list.hover(kRows / 2 + 3));
    const float scroll = list.window()->Scroll.y;
    test::clickInPlace([&] { list.frame(); });
    EXPECT_EQ(list.editor.state().selectedEntityId, list.ids[kRows / 2 + 3]);
    list.frame();
    EXPECT_EQ(list.window()->Scroll.y, scroll) << "a click in the list does not scroll it";

    list.scrollTo(kLongNameRow * rowHeight);
    list.frame();
    EXPECT_GT(list.window()->ContentSize.x, list.window()->Size.x) << "the long row is laid out once on screen";
    list.scrollTo(list.window()->ScrollMax.y);
    EXPECT_TRUE(list.hover(kRows - 1));
}

// A selection made elsewhere (a pick in the viewport, a new entity) brings
// its row into view wherever the list was scrolled.
TEST(HierarchyPanel, ScrollsToASelectionMadeElsewhere) {
    LongList list;
    EditorState& state = list.editor.state();
    for (const int row : {2500, 10, kRows - 1, kRows / 2}) {
        SCOPED_TRACE(row);
        state.selectedEntityId = list.ids[static_cast<std::size_t>(row)];
        list.frame();
        list.frame();
        EXPECT_TRUE(list.hover(row));
    }
    // A row already in view is left where it is.
    const float scroll = list.window()->Scroll.y;
    state.selectedEntityId = list.ids[kRows / 2 + 2];
    list.frame();
    list.frame();
    EXPECT_EQ(list.window()->Scroll.y, scroll);
    // A selection that is not in the scene has no row: nothing moves.
    state.selectedEntityId = 0xFFFFFFFFull;
    list.frame();
    EXPECT_EQ(list.window()->Scroll.y, scroll);
}

// The context menu belongs to its row: it stays open and working while the
// list scrolls the row out of view.
TEST(HierarchyPanel, ContextMenuOutlivesItsRowScrollingAway) {
    LongList list;
    EditorState& state = list.editor.state();
    ASSERT_TRUE(list.hover(3));
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[1] = true;
    list.frame();
    io.MouseDown[1] = false;
    list.frame();
    EXPECT_EQ(state.selectedEntityId, list.ids[3]);
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);

    list.scrollTo(list.window()->ScrollMax.y);
    ASSERT_GT(list.window()->Scroll.y, 100.0f * ImGui::GetTextLineHeightWithSpacing());
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = ImGui::GetCurrentContext()->OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->WasActive) << "the menu is still drawn";

    const std::size_t before = state.scene.entities().size();
    test::pressNextFrame(test::itemId(menu->Name, {}, "Duplikovat"));
    list.frame();
    ASSERT_EQ(state.scene.entities().size(), before + 1);
    EXPECT_EQ(state.scene.entities().back().name, rowName(3) + " Copy");
}

} // namespace
} // namespace halvek
