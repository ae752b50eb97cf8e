// The Plugins panel: the plugin manifests found at start-up.
#include "editor/panels/PluginsPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawPluginsPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Plugins);
}

} // namespace halvek
