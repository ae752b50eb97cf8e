// The right-hand Graphics and World panels in whole editor frames, in the
// editor's own UI font: at the default window size every label and line
// shows whole in each language; in a narrow window the widgets keep a width
// that can still be read and dragged.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/state/EditorState.h"
#include "tests/support/EditorFont.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"
#include "tests/support/ShownText.h"

namespace halvek {
namespace {

using test::EditorHarness;

// An editor at `size` with only one of the two right-hand panels open, so its
// tab is the shown one.
struct RightPanel {
    EditorHarness editor;

    RightPanel(UiLanguage language, bool world, ImVec2 size) {
        ImGui::GetIO().DisplaySize = size;
        test::useEditorFont();
        EditorState& state = editor.state();
        state.language = language;
        state.showGraphics = !world;
        state.showWorld = world;
        // A few frames: scroll bars follow the content of the frame before.
        for (int i = 0; i < 3; ++i) editor.frame();
    }
};

constexpr UiLanguage kLanguages[] = {UiLanguageCzech, UiLanguageEnglish, UiLanguageGerman};

TEST(RightPanelLabels, EverythingShowsWholeAtTheDefaultSize) {
    for (const UiLanguage language : kLanguages) {
        for (const bool world : {false, true}) {
            SCOPED_TRACE(std::string(world ? "World" : "Graphics") + ", language " + std::to_string(language));
            RightPanel panel(language, world, ImVec2(1600.0f, 900.0f));
            std::vector<ImGuiWindow*> windows;
            for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
                if (window->Active && std::string(window->Name).starts_with("##HalvekDockRight/")) windows.push_back(window);
            }
            int checked = 0;
            for (ImGuiWindow* window : windows) {
                ++checked;
                // Labels beside widgets, wrapped lines and rows of check boxes
                // all move the cursor's reach; past the work area they are cut.
                EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x + 0.5f)
                    << window->Name << " reaches " << window->DC.CursorMaxPos.x - window->WorkRect.Max.x
                    << " px past its edge";
                // What shows of them keeps the item spacing clear of the
                // scroll bar, or it reads as cut.
                const test::TextEnd end = test::shownTextEndScrolling(*window, [&] { panel.editor.frame(); });
                const float gap = window->InnerRect.Max.x - end.x;
                EXPECT_GE(gap, ImGui::GetStyle().ItemSpacing.x)
                    << window->Name << ": text ends " << gap << " px from the scroll bar, on the row \"" << end.line << "\"";
            }
            EXPECT_GT(checked, 0) << "the panel was drawn";
        }
    }
}

// The horizontal extent over which the item `id` of `window` is hovered, on
// the row where a scan down the window's left edge first finds it.
float hoveredWidth(EditorHarness& editor, ImGuiWindow* window, ImGuiID id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto frame = [&] { editor.frame(); };
    const float left = window->WorkRect.Min.x + 2.0f;
    const ImVec2 row = test::findItemInColumn(window, left, id, frame);
    if (row.x < 0.0f) return 0.0f;
    auto hoveredAt = [&](float x) {
        test::setMouse(ImVec2(x, row.y), false);
        frame();
        return g.HoveredId == id || g.HoveredIdPreviousFrame == id;
    };
    float x = left;
    while (x < window->Pos.x + window->Size.x && hoveredAt(x + 2.0f)) x += 2.0f;
    return x - left + 2.0f;
}

TEST(RightPanelLabels, WidgetsStayUsableInANarrowWindow) {
    struct Case {
        const char* what;
        bool world;
        const char* window;  // part of the content window's name
        const char* label;
    };
    const Case cases[] = {
        {"Graphics profile combo", false, "##GraphicsScroll", "Qualitätsprofil"},
        {"World sun size slider", true, "##HalvekDockRight/World_", "Velikost Slunce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RightPanel panel(UiLanguageGerman, c.world, ImVec2(800.0f, 600.0f));
        ImGuiWindow* window = test::findWindowContaining(c.window);
        ASSERT_NE(window, nullptr);
        const float width = hoveredWidth(panel.editor, window, test::itemId(window->Name, {}, c.label));
        // The hovered extent is found in steps of 2 pixels.
        EXPECT_GE(width, test::typedNumberFieldWidth() - 2.0f);
    }
}

} // namespace
} // namespace halvek
