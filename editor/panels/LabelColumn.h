// Room for the labels the UI library draws to the right of a widget. A panel
// opens a label column around its widgets (the Inspector one per section);
// each labelled widget hands its label to the column as it is drawn, and the
// column gives the widgets the width the row leaves beside the widest label
// it has seen, instead of the library's default of two thirds of the window
// for the widget. No list of labels is kept anywhere: a widget added later is
// measured like the others. A row ends the item spacing short of the
// window's scroll bar or edge, so no label reads as cut by it.
// Rows of check boxes and buttons wrap instead of running past that end.
#pragma once

#include <imgui.h>

struct ImGuiStorage;

namespace halvek {

// Widgets never get narrower than this many font heights, so a narrow window
// cuts labels rather than leaving widgets too small to read or drag.
inline constexpr float kLabelColumnMinWidgetEms = 7.0f;

// Opens the label column of the current window until the scope ends. The
// widest label of the column's last frame sets the width of the following
// widgets, so their edges line up; a label wider than that one makes its own
// widget narrower at once, and the others follow in the next frame. Columns
// may nest (a child window's column inside its parent's).
class LabelColumn {
public:
    LabelColumn();
    ~LabelColumn();
    LabelColumn(const LabelColumn&) = delete;
    LabelColumn& operator=(const LabelColumn&) = delete;

    // Measures `label` (what shows of it: text after "##" does not) and sizes
    // the next widget so that the label shows whole beside it.
    void fit(const char* label);

private:
    LabelColumn* outer_ = nullptr;
    ImGuiStorage* storage_ = nullptr;  // the window's, which keeps the widest label
    ImGuiID key_ = 0;
    float row_ = 0.0f;           // room of a row when the column opened
    float widest_ = 0.0f;        // widest label measured in this frame
    float widestBefore_ = 0.0f;  // widest label of the column's last frame
    int uncaught_ = 0;
};

// The label of the next widget, fitted into the innermost open label column
// (when there is one); returns `label` for the widget call:
//   ImGui::SliderFloat(columnLabel(state.tr("world.sun")), ...);
const char* columnLabel(const char* label);

// A check box that stays on the row of the previous item when it fits there
// whole, and starts a new row otherwise; true when its value changed.
bool checkboxOnRow(const char* label, bool* value);

// A button that stays on the row of the previous item when it fits there
// whole, and starts a new row otherwise; true when it was pressed.
bool buttonOnRow(const char* label);

// Whether an item `width` pixels wide still fits on the row of the previous
// item (after the usual spacing); when it does, the cursor is put there.
bool sameLineIfFits(float width);

// Text that wraps where labels end: the item spacing short of the window's
// scroll bar or edge.
void textWrapped(const char* format, ...) IM_FMTARGS(1);
// The same in the disabled (greyed) colour.
void textDisabledWrapped(const char* format, ...) IM_FMTARGS(1);

} // namespace halvek
