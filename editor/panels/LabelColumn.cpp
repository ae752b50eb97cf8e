// Widget widths beside a label column the panel measures as it draws, and
// rows that wrap.
#include "editor/panels/LabelColumn.h"

#include <algorithm>
#include <cstdarg>
#include <exception>

#include <imgui_internal.h>

namespace halvek {

namespace {
thread_local LabelColumn* innermost = nullptr;

// Room text leaves at the end of a row, so that it keeps the item spacing
// clear of the current window's scroll bar or edge (a child window without a
// border has no side padding: its rows run right up to them), and one pixel
// more for glyphs whose ink runs a little past their advance.
float endGap() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float padding = window->InnerRect.Max.x - window->WorkRect.Max.x;
    return std::max(ImGui::GetStyle().ItemSpacing.x + 1.0f - padding, 0.0f);
}

// Where text and rows end, in window coordinates.
float rowEnd() {
    return ImGui::GetWindowContentRegionMax().x - endGap();
}

// What a row `row` pixels wide leaves for a widget beside a label `label`
// pixels wide, but never less than the smallest usable widget.
float widgetWidth(float row, float label) {
    const float spacing = label > 0.0f ? ImGui::GetStyle().ItemInnerSpacing.x + endGap() : 0.0f;
    return std::max(row - spacing - label, ImGui::GetFontSize() * kLabelColumnMinWidgetEms);
}
} // namespace

LabelColumn::LabelColumn()
    : outer_(innermost), storage_(ImGui::GetStateStorage()), key_(ImGui::GetID("##LabelColumn")),
      row_(ImGui::GetContentRegionAvail().x), uncaught_(std::uncaught_exceptions()) {
    widestBefore_ = storage_->GetFloat(key_, 0.0f);
    ImGui::PushItemWidth(widgetWidth(row_, widestBefore_));
    innermost = this;
}

LabelColumn::~LabelColumn() {
    innermost = outer_;
    // Unwinding, a child window opened later may be the current one; the
    // width stack is the window's own and starts empty in its next frame.
    if (std::uncaught_exceptions() > uncaught_) return;
    storage_->SetFloat(key_, widest_);
    ImGui::PopItemWidth();
}

void LabelColumn::fit(const char* label) {
    const float width = ImGui::CalcTextSize(label, nullptr, true).x;
    widest_ = std::max(widest_, width);
    // Wider than the column's widest so far: this widget makes room for its
    // own label now, the others line up with it from the next frame.
    if (width > widestBefore_) ImGui::SetNextItemWidth(widgetWidth(row_, width));
}

const char* columnLabel(const char* label) {
    if (innermost != nullptr) innermost->fit(label);
    return label;
}

bool sameLineIfFits(float width) {
    const float right = ImGui::GetWindowPos().x + rowEnd();
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width > right) return false;
    ImGui::SameLine();
    return true;
}

bool checkboxOnRow(const char* label, bool* value) {
    const float width =
        ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
    sameLineIfFits(width);
    return ImGui::Checkbox(label, value);
}

bool buttonOnRow(const char* label) {
    sameLineIfFits(ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    return ImGui::Button(label);
}

namespace {

void textWrappedV(const char* format, va_list args) {
    ImGui::PushTextWrapPos(rowEnd());
    ImGui::TextV(format, args);
    ImGui::PopTextWrapPos();
}

} // namespace

void textWrapped(const char* format, ...) {
    va_list args;
    va_start(args, format);
    textWrappedV(format, args);
    va_end(args);
}

void textDisabledWrapped(const char* format, ...) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    va_list args;
    va_start(args, format);
    textWrappedV(format, args);
    va_end(args);
    ImGui::PopStyleColor();
}

} // namespace halvek
