// The Console panel: the editor's command line.
#include "editor/panels/ConsolePanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawConsolePanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Console);
}

} // namespace halvek
