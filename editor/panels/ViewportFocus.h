// Moves the editor camera so that it looks at the selected entity.
#pragma once

namespace halvek {

struct EditorState;

void focusViewportOnSelection(EditorState& state);

} // namespace halvek
