// A text document in its own window.
#include "editor/panels/DocumentWindow.h"

#include <string>

#include <imgui.h>

#include "editor/services/TextFile.h"

namespace halvek {

void drawDocumentPanel(bool& open, const char* title, const std::filesystem::path& file) {
    if (!open) return;
    ImGui::SetNextWindowSize(ImVec2(820.0f, 640.0f), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(title, &open)) {
        // The text is read again on each frame the window shows and is not kept between frames. A
        // missing or empty file both give an empty string.
        const std::string text = readTextFile(file);
        ImGui::BeginChild("##DocumentBody", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
        if (text.empty()) {
            ImGui::TextUnformatted("Document not found.");
        } else {
            // With an explicit end pointer the whole text is printed as is, including any percent
            // signs, with no formatting pass.
            ImGui::TextUnformatted(text.data(), text.data() + text.size());
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

} // namespace halvek
