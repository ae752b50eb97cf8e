// Terrain editing: the New Terrain dialog, regeneration and tile streaming.
#pragma once

namespace halvek {

struct EditorState;
struct Entity;

// The New Terrain dialog, opened by EditorState::newTerrainRequested.
void drawNewTerrainDialog(EditorState& state);

// Throws away the terrain's tiles and GPU meshes and re-exports a single tile;
// export failures are thrown.
void regenerateTerrain(EditorState& state, Entity& entity);

} // namespace halvek
