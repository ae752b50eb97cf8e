// The Plugins panel: the plugin manifests found at start-up.
#pragma once

namespace halvek {

struct EditorState;

void drawPluginsPanel(EditorState& state);

} // namespace halvek
