// The Console panel: the history of commands and answers and one input line.
#include "editor/panels/ConsolePanel.h"

#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/EditorConsole.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawConsolePanel(EditorState& state) {
    const bool wasPlaying = std::exchange(state.consoleSawPlaying, state.playing);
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
        // Ready for the next command, unless this one started play: the keys
        // then belong to the player.
        if (!state.playing) ImGui::SetKeyboardFocusHere(-1);
    }
    // However play started (this field, the toolbar, the bridge), the field
    // lets go of the keyboard when it does.
    if (state.playing && !wasPlaying && ImGui::IsItemActive()) ImGui::ClearActiveID();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Příklady: playerstart | terrain | focus | play | package | export");
}

} // namespace halvek
