// The Console panel: the history of commands and answers and one input line.
#include "editor/panels/ConsolePanel.h"

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/EditorConsole.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawConsolePanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Console);
    if (!panel) return;

    const float historyHeight = ImGui::GetContentRegionAvail().y - 32.0f;
    if (ImGui::BeginChild("##ConsoleHistory", ImVec2(0.0f, historyHeight), true,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        for (const std::string& line : state.consoleLog) ImGui::TextUnformatted(line.c_str());
        if (state.consoleScrollToBottom) {
            ImGui::SetScrollHereY(1.0f);
            state.consoleScrollToBottom = false;
        }
    }
    ImGui::EndChild();

    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::InputText("##ConsoleCommand", state.consoleInput.data(), state.consoleInput.size(),
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        EditorConsole::execute(state, state.consoleInput.data());
        state.consoleInput.fill('\0');
        ImGui::SetKeyboardFocusHere(-1);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Příklady: playerstart | terrain | focus | play | package | export");
}

} // namespace halvek
