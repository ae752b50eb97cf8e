// The Hierarchy panel: the scene's entities as a list.
#include "editor/panels/HierarchyPanel.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawHierarchyPanel(EditorState&) {}

} // namespace halvek
