// The selection preview window.
#pragma once

namespace halvek {

struct EditorState;

void drawSelectionPreview(EditorState& state);

} // namespace halvek
