// The Inspector panel: the selected entity's fields and components.
#include "editor/panels/InspectorPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawInspectorPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Inspector);
}

} // namespace halvek
