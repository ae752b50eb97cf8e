// The selection preview at the end of the World panel: the selected entity's
// name, kind, position and a small schematic picture, or the selected asset.
#pragma once

namespace halvek {

struct EditorState;
struct Entity;

// "Player Start", "Terrain", "Mesh entita" or "Prázdná entita".
const char* selectionKindName(const Entity& entity);

// Drawn inside the World panel's window.
void drawSelectionPreview(EditorState& state);

} // namespace halvek
