// Room for the labels the UI library draws to the right of a widget. The
// panels in the narrow right-hand column size their widgets so that the
// widest label of the panel shows whole beside them, in every language,
// instead of the library's default of two thirds of the window for the
// widget; rows of check boxes wrap instead of running past the edge.
#pragma once

#include <initializer_list>

namespace halvek {

// Widgets never get narrower than this many font heights, so a narrow window
// cuts labels rather than leaving widgets too small to read or drag.
inline constexpr float kLabelColumnMinWidgetEms = 7.0f;

// Sets the width of the following widgets of the current window (until the
// scope ends) to what the row leaves after the widest of `labels`. Text after
// "##" in a label is not shown and does not count.
class LabelColumn {
public:
    explicit LabelColumn(std::initializer_list<const char*> labels);
    ~LabelColumn();
    LabelColumn(const LabelColumn&) = delete;
    LabelColumn& operator=(const LabelColumn&) = delete;

private:
    int uncaught_ = 0;
};

// A check box that stays on the row of the previous item when it fits there
// whole, and starts a new row otherwise; true when its value changed.
bool checkboxOnRow(const char* label, bool* value);

// Whether an item `width` pixels wide still fits on the row of the previous
// item (after the usual spacing); when it does, the cursor is put there.
bool sameLineIfFits(float width);

} // namespace halvek
