// Terrain editing: the New Terrain dialog, regeneration and tile streaming.
#pragma once

namespace halvek {

struct EditorState;

// The New Terrain dialog, opened by EditorState::newTerrainRequested.
void drawNewTerrainDialog(EditorState& state);

} // namespace halvek
