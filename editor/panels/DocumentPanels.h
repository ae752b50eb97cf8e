// The About, manual, notices and MCP help windows and the Output panel.
#pragma once

namespace halvek {

struct EditorState;

void drawDocumentPanels(EditorState& state);

} // namespace halvek
