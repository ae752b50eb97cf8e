// The Inspector panel: the selected entity's fields and components.
#pragma once

namespace halvek {

struct EditorState;

void drawInspectorPanel(EditorState& state);

} // namespace halvek
