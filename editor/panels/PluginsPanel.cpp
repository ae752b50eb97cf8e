// The Plugins panel: the plugin manifests found at start-up.
#include "editor/panels/PluginsPanel.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawPluginsPanel(EditorState&) {}

} // namespace halvek
