// Widget widths beside a shared label column, and rows that wrap.
#include "editor/panels/LabelColumn.h"

#include <algorithm>
#include <exception>

#include <imgui.h>

namespace halvek {

LabelColumn::LabelColumn(std::initializer_list<const char*> labels) : uncaught_(std::uncaught_exceptions()) {
    float widest = 0.0f;
    for (const char* label : labels) widest = std::max(widest, ImGui::CalcTextSize(label, nullptr, true).x);
    const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemInnerSpacing.x - widest;
    ImGui::PushItemWidth(std::max(room, ImGui::GetFontSize() * kLabelColumnMinWidgetEms));
}

LabelColumn::~LabelColumn() {
    // Unwinding, a child window opened later may be the current one; the
    // width stack is the window's own and starts empty in its next frame.
    if (std::uncaught_exceptions() > uncaught_) return;
    ImGui::PopItemWidth();
}

bool sameLineIfFits(float width) {
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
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

} // namespace halvek
