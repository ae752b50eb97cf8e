// Where the text a window of the headless UI shows ends, read from what the
// window drew: the glyphs of its own draw list in the style's text colours.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace halvek::test {

// The right edge of the rightmost glyph a window drew in the last frame in
// the normal or the disabled text colour (labels, values, lines of text; not
// its child windows'),
// the top of that glyph and the text of its row (spaces left out); x is -1
// when it drew none.
struct TextEnd {
    float x = -1.0f;
    float y = -1.0f;
    std::string line;
};
TextEnd shownTextEnd(const ImGuiWindow& window);

// The same over the window's whole content: it is scrolled from the top to
// the bottom in steps of half its height, `frame` running a frame at each.
TextEnd shownTextEndScrolling(ImGuiWindow& window, const std::function<void()>& frame);

} // namespace halvek::test
