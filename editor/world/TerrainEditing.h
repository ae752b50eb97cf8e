// Terrain editing: the New Terrain dialog, regeneration after every edit, and
// the per-frame streaming of terrain tiles around the camera.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;
struct Entity;

// The New Terrain dialog, opened by EditorState::newTerrainRequested.
void drawNewTerrainDialog(EditorState& state);

// Throws away the terrain's tiles and GPU meshes and, for a single tile,
// rewrites its OBJ file below "<asset folder>/generated" (a source path
// elsewhere is replaced by the default one). Export failures are thrown.
void regenerateTerrain(EditorState& state, Entity& entity);
// The same for callers without a handler: a failure goes to the status line.
bool regenerateTerrainOrReport(EditorState& state, Entity& entity);
// Everything regenerateTerrain does except dropping the tiles: for callers
// that already keep the resident tiles current (a sculpt stroke's stamps).
void refreshTerrainSource(EditorState& state, Entity& entity);
bool refreshTerrainSourceOrReport(EditorState& state, Entity& entity);

// Where a single-tile terrain of this entity is exported by default:
// "<asset folder>/generated/terrain_<id>.obj", with "_2", "_3"... appended when
// another entity's terrain already uses that file.
std::filesystem::path defaultTerrainExportPath(const EditorState& state, const Entity& entity);
// True when the path (relative ones below the engine root) lies inside
// "<asset folder>/generated" once normalised.
bool isGeneratedTerrainPath(const EditorState& state, const std::string& path);

// A tile near the camera: its grid position and squared horizontal distance.
struct TerrainTileCandidate {
    std::int32_t tileX = 0;
    std::int32_t tileZ = 0;
    float distanceSquared = 0.0f;
};

// The tile under the eye, clamped to the grid (x, z).
std::pair<std::int32_t, std::int32_t> terrainCameraTile(const Entity& entity, const glm::vec3& eye);
// The tiles within the streaming radius, nearest first, at most the resident limit.
std::vector<TerrainTileCandidate> terrainTileCandidates(const Entity& entity, const glm::vec3& eye);
// 0 below 2.2 tile extents, 1 below 4.5, else 2.
std::uint32_t terrainTileLod(float distance, float extent);
// The larger scaled tile side, the unit of the level-of-detail distances.
float terrainLodExtent(const Entity& entity);

// Builds or reuses the meshes of the tiles around `eye` and appends one draw
// item per tile.
void streamTerrainTiles(EditorState& state, const Entity& entity, const glm::vec3& eye, RenderFrame& frame);

// Every third streaming frame: destroys up to two tiles unused for more than
// 8 frames.
void evictTerrainTiles(EditorState& state);

} // namespace halvek
