// Plain-text helpers of the game interface.
#include "game/UiText.h"

namespace halvek::ui {

// For example, label("Quality", "video") gives "Quality##video". The interface shows only
// "Quality" but builds the widget id from the whole string, so the same label in two panels keeps
// separate ids.
std::string label(const char* text, const char* suffix) {
    std::string result = text;
    result += "##";
    result += suffix;
    return result;
}

void plainText(const std::string& text) {
    // Passing begin and end draws the bytes as they are, with no format parsing and no need for a
    // terminating zero.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void wrappedText(const std::string& text) {
    ImGui::PushTextWrapPos(0.0f);
    plainText(text);
    ImGui::PopTextWrapPos();
}

void colouredText(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    plainText(text);
    ImGui::PopStyleColor();
}

void dimText(const std::string& text) {
    colouredText(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], text);
}

} // namespace halvek::ui
