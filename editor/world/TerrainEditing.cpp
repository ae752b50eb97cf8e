// Terrain editing: the New Terrain dialog, regeneration and tile streaming.
#include "editor/world/TerrainEditing.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawNewTerrainDialog(EditorState&) {}
void regenerateTerrain(EditorState&, Entity&) {}

} // namespace halvek
