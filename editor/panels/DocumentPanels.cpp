// The About, manual, notices and MCP help windows and the Output panel.
#include "editor/panels/DocumentPanels.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawDocumentPanels(EditorState&) {}

} // namespace halvek
