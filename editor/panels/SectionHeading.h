// A labelled separator between the sections of a panel: the heading text
// with a rule under it (the UI library in use has no labelled separator).
#pragma once

#include <imgui.h>

namespace halvek {

inline void sectionHeading(const char* text) {
    ImGui::Spacing();
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

} // namespace halvek
