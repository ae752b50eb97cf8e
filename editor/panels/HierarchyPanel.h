// The Hierarchy panel: the scene's entities as a list.
#pragma once

namespace halvek {

struct EditorState;

void drawHierarchyPanel(EditorState& state);

} // namespace halvek
