// The selection preview window.
#include "editor/panels/SelectionPreview.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawSelectionPreview(EditorState&) {}

} // namespace halvek
