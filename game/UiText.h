// Small text helpers of the game interface. Texts that come from the game or
// from other players are always drawn as plain text, never as a format.
#pragma once

#include <string>

#include <imgui.h>

namespace halvek::ui {

// "text##suffix": a widget label whose hidden part keeps ids apart.
std::string label(const char* text, const char* suffix);

void plainText(const std::string& text);
void wrappedText(const std::string& text);
void colouredText(const ImVec4& colour, const std::string& text);
void dimText(const std::string& text);

inline const ImVec4 kOnlineGreen{0.45f, 1.0f, 0.55f, 1.0f};

} // namespace halvek::ui
