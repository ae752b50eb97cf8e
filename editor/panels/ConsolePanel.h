// The Console panel: the editor's command line.
#pragma once

namespace halvek {

struct EditorState;

void drawConsolePanel(EditorState& state);

} // namespace halvek
