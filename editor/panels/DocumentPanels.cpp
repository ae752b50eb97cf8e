// The About, manual, notices and MCP help windows and the Output panel.
#include "editor/panels/DocumentPanels.h"

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawDocumentPanels(EditorState& state) {
    if (PanelScope panel{state, EditorPanel::Output}) ImGui::TextWrapped("%s", state.statusText.c_str());
}

} // namespace halvek
