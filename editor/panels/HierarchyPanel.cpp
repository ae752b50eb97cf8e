// The Hierarchy panel: the scene's entities as a list.
#include "editor/panels/HierarchyPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawHierarchyPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Hierarchy);
}

} // namespace halvek
