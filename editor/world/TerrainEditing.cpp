// Terrain editing: the New Terrain dialog, regeneration after every edit, and
// the per-frame streaming of terrain tiles around the camera.
#include "editor/world/TerrainEditing.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <imgui.h>

#include "editor/commands/AssetRescan.h"
#include "editor/panels/ViewportFocus.h"
#include "editor/services/AssetPath.h"
#include "editor/services/TerrainSignature.h"
#include "editor/services/EditModeDrawItems.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainGenerator.h"

namespace halvek {

namespace {
constexpr glm::vec4 kTerrainColor{0.24f, 0.31f, 0.18f, 1.0f};

// Tile counts are kept within 1..256 per axis. A count of 0 becomes 1, so the grid divisions never
// divide by zero, and 300 becomes 256.
std::uint16_t clampTiles(std::uint16_t tiles) { return std::clamp<std::uint16_t>(tiles, 1, 256); }

std::filesystem::path resolved(const EditorState& state, const std::string& path) {
    return resolveAssetPath(state.engineRoot, path);
}

// Key of the tile cache shared by all terrains: entity 12, tile (3, 7) gives "12:3:7". The entity
// id keeps tiles of different terrains apart.
std::string tileKey(std::uint64_t entity, std::int32_t x, std::int32_t z) {
    return std::to_string(entity) + ":" + std::to_string(x) + ":" + std::to_string(z);
}

// The eviction counter rises even when no mesh is destroyed (no backend or handle 0). It therefore
// counts dropped cache entries, not destroyed meshes.
void destroyTile(EditorState& state, std::uint32_t mesh) {
    if (state.backend && mesh != 0) state.backend->destroyMesh(mesh);
    ++state.terrainStreamEvictions;
}
} // namespace

// The check is purely lexical. The resolved path is made relative to the normalised "<asset
// folder>/generated". An empty result (no common root) or "." (the folder itself) is not inside,
// and a first component of ".." means the path leaves the folder.
bool isGeneratedTerrainPath(const EditorState& state, const std::string& path) {
    if (path.empty()) return false;
    const std::filesystem::path base = (state.assetRoot / "generated").lexically_normal();
    const std::filesystem::path relative = resolved(state, path).lexically_relative(base);
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

// Tries terrain_<id>.obj, then terrain_<id>_2.obj, _3 and so on, until no other entity's terrain
// source resolves to the candidate. The entity's own source is ignored, so it may keep its current
// file. The loop ends because each entity can take at most one candidate.
std::filesystem::path defaultTerrainExportPath(const EditorState& state, const Entity& entity) {
    const std::string stem = "terrain_" + std::to_string(entity.id);
    const std::filesystem::path folder = state.assetRoot / "generated";
    for (int suffix = 1;; ++suffix) {
        const std::filesystem::path candidate =
            folder / (suffix == 1 ? stem + ".obj" : stem + "_" + std::to_string(suffix) + ".obj");
        const std::filesystem::path normal = candidate.lexically_normal();
        const bool taken = std::any_of(state.scene.entities().begin(), state.scene.entities().end(),
                                       [&](const Entity& other) {
                                           return other.id != entity.id && other.terrain &&
                                                  !other.terrain->sourcePath.empty() &&
                                                  resolved(state, other.terrain->sourcePath) == normal;
                                       });
        if (!taken) return candidate;
    }
}

namespace {
// Runs an edit for a caller without a handler of its own: a failure goes to the
// status line.
template <typename Edit>
bool reportingFailure(EditorState& state, Edit&& edit) {
    // Only exceptions derived from std::exception are caught; anything else still reaches the
    // caller.
    try {
        edit();
        return true;
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return false;
    }
}
} // namespace

void refreshTerrainSource(EditorState& state, Entity& entity) {
    if (!entity.terrain) return;
    TerrainComponent& terrain = *entity.terrain;
    // The old source path's cached GPU data is dropped first, because the path may be replaced
    // below.
    if (!terrain.sourcePath.empty()) state.gpuCache.invalidatePath(terrain.sourcePath);

    // Normalises the component in place: tile counts to 1..256 and sizes to at least 0.01.
    // tileSize is then recomputed from X alone, so sizeX 512 over 4 tiles gives 128.
    terrain.tilesX = clampTiles(terrain.tilesX);
    terrain.tilesZ = clampTiles(terrain.tilesZ);
    terrain.sizeX = std::max(terrain.sizeX, 0.01f);
    terrain.sizeZ = std::max(terrain.sizeZ, 0.01f);
    terrain.tileSize = terrain.sizeX / static_cast<float>(terrain.tilesX);

    // A 1x1 terrain is exported as an OBJ file and drawn through an ordinary mesh component. A
    // larger grid has its mesh component removed and is drawn only by streamTerrainTiles.
    if (terrain.tilesX == 1 && terrain.tilesZ == 1) {
        std::string outsideNote;
        // A source outside the generated folder is cleared, so the export below writes only to the
        // default path in that folder. The note then replaces the usual status text.
        if (!terrain.sourcePath.empty() && !isGeneratedTerrainPath(state, terrain.sourcePath)) {
            outsideNote = "Terrain export path outside the generated folder replaced: " + terrain.sourcePath;
            terrain.sourcePath.clear();
        }
        if (terrain.sourcePath.empty()) terrain.sourcePath = defaultTerrainExportPath(state, entity).string();
        // If the export throws, the mesh component, cache invalidation and rescan are all skipped,
        // and the exception reaches the caller. The source path may already have been replaced by
        // then.
        TerrainGenerator::exportObj(terrain, resolved(state, terrain.sourcePath));
        entity.mesh = MeshComponent{terrain.sourcePath, 0, true};
        // The path is invalidated again after the file is rewritten, and the asset list is
        // rescanned so the new file is listed.
        state.gpuCache.invalidatePath(terrain.sourcePath);
        rescanAssets(state);
        state.statusText = outsideNote.empty()
                               ? "Terrain source regenerated; tile se nahraje streamingem v dalším frame"
                               : outsideNote;
    } else {
        entity.mesh.reset();
        state.statusText = "Terrain streaming grid invalidated: " + std::to_string(terrain.tilesX) + "x" +
                           std::to_string(terrain.tilesZ) + " tiles";
    }
}

bool refreshTerrainSourceOrReport(EditorState& state, Entity& entity) {
    return reportingFailure(state, [&] { refreshTerrainSource(state, entity); });
}

// Erases every cached tile of this entity, leaving other terrains' tiles alone. Because of this,
// the next streaming frame rebuilds them all even when the terrain signature has not changed.
void regenerateTerrain(EditorState& state, Entity& entity) {
    if (!entity.terrain) return;
    // erase returns the following iterator, which keeps the loop valid while entries are removed.
    for (auto it = state.terrainTiles.begin(); it != state.terrainTiles.end();) {
        if (it->second.entityId == entity.id) {
            destroyTile(state, it->second.mesh);
            it = state.terrainTiles.erase(it);
        } else {
            ++it;
        }
    }
    refreshTerrainSource(state, entity);
}

bool regenerateTerrainOrReport(EditorState& state, Entity& entity) {
    return reportingFailure(state, [&] { regenerateTerrain(state, entity); });
}

namespace {
// Grid layout recomputed from the component: nx and nz are tile counts, w and d are the whole
// size, tw and td are the tile sides, and sx and sz are the entity's X and Z scale.
struct TileGrid {
    std::int32_t nx, nz;
    float w, d, tw, td, sx, sz;
};

// Recomputes clamped values rather than trusting the stored tileSize. Sizes use their absolute
// values. A scale within 1e-5 of zero becomes 1, so terrainCameraTile never divides by about zero.
// For example, sizeX 512 over 4 tiles gives tw 128.
TileGrid tileGrid(const Entity& entity) {
    const TerrainComponent& terrain = *entity.terrain;
    TileGrid g{};
    g.nx = clampTiles(terrain.tilesX);
    g.nz = clampTiles(terrain.tilesZ);
    g.w = std::max(std::fabs(terrain.sizeX), 0.01f);
    g.d = std::max(std::fabs(terrain.sizeZ), 0.01f);
    g.tw = g.w / static_cast<float>(g.nx);
    g.td = g.d / static_cast<float>(g.nz);
    g.sx = std::fabs(entity.transform.scale.x) <= 1e-5f ? 1.0f : entity.transform.scale.x;
    g.sz = std::fabs(entity.transform.scale.z) <= 1e-5f ? 1.0f : entity.transform.scale.z;
    return g;
}

std::int32_t tileIndex(float value, std::int32_t count) {
    const float cell = std::floor(value);
    if (!(cell > 0.0f)) return 0;  // also NaN
    if (cell >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::int32_t>(cell);
}
} // namespace

// Moves the eye into grid space: subtract the entity position, divide by scale, add half the size
// so the grid starts at 0, then divide by the tile side. Rotation is not applied. Example:
// position 0, scale 1, w 512, tw 128, eye.x 10 gives (10+256)/128 = 2.08, so tile 2.
std::pair<std::int32_t, std::int32_t> terrainCameraTile(const Entity& entity, const glm::vec3& eye) {
    const TileGrid g = tileGrid(entity);
    const glm::vec3& p = entity.transform.position;
    return {tileIndex(((eye.x - p.x) / g.sx + g.w / 2.0f) / g.tw, g.nx),
            tileIndex(((eye.z - p.z) / g.sz + g.d / 2.0f) / g.td, g.nz)};
}

// Takes the square of 2r+1 tiles around the camera tile, clipped to the grid. Distances are
// horizontal, measured from each tile centre (local height 0, transformed by the model matrix) to
// the eye. After sorting, the farthest tiles are cut. Example: r 4 gives at most 81 tiles, below
// the default limit of 192. Ties have no fixed order.
std::vector<TerrainTileCandidate> terrainTileCandidates(const Entity& entity, const glm::vec3& eye) {
    const TerrainComponent& terrain = *entity.terrain;
    const TileGrid g = tileGrid(entity);
    const auto [cx, cz] = terrainCameraTile(entity, eye);
    // Stored limits are clamped here rather than trusted: the radius to 1..32 and the resident
    // count to 16..4096. A radius of 32 yields up to 4225 tiles, which are then cut to 4096.
    const std::int32_t r = std::clamp<std::int32_t>(terrain.streamRadius, 1, 32);
    const std::size_t maxTiles = std::clamp<std::size_t>(terrain.maxResidentTiles, 16, 4096);
    const glm::mat4 model = entity.transform.toMatrix();

    std::vector<TerrainTileCandidate> candidates;
    for (std::int32_t x = std::max(cx - r, 0); x <= std::min(cx + r, g.nx - 1); ++x) {
        for (std::int32_t z = std::max(cz - r, 0); z <= std::min(cz + r, g.nz - 1); ++z) {
            const glm::vec4 centre((static_cast<float>(x) + 0.5f) * g.tw - g.w / 2.0f, 0.0f,
                                   (static_cast<float>(z) + 0.5f) * g.td - g.d / 2.0f, 1.0f);
            const glm::vec4 world = model * centre;
            const float dx = world.x - eye.x;
            const float dz = world.z - eye.z;
            candidates.push_back({x, z, dx * dx + dz * dz});
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const TerrainTileCandidate& a, const TerrainTileCandidate& b) {
                  return a.distanceSquared < b.distanceSquared;
              });
    if (candidates.size() > maxTiles) candidates.resize(maxTiles);
    return candidates;
}

// Example with extent 128: distances below 281.6 give 0, below 576 give 1, and anything farther
// gives 2.
std::uint32_t terrainTileLod(float distance, float extent) {
    if (distance < extent * 2.2f) return 0;
    if (distance < extent * 4.5f) return 1;
    return 2;
}

float terrainLodExtent(const Entity& entity) {
    const TileGrid g = tileGrid(entity);
    // Absolute scales are used, so a mirrored terrain gets the same LOD distances.
    return std::max(std::fabs(g.sz) * g.td, std::fabs(g.sx) * g.tw);
}

void streamTerrainTiles(EditorState& state, const Entity& entity, const glm::vec3& eye, RenderFrame& frame) {
    if (!entity.terrain) return;
    const TerrainComponent& terrain = *entity.terrain;
    const TileGrid g = tileGrid(entity);
    const std::vector<TerrainTileCandidate> candidates = terrainTileCandidates(entity, eye);
    const std::uint64_t signature = terrainSignature(terrain);
    const float extent = terrainLodExtent(entity);
    // Only the material's first texture slot is used; 0 is passed when there is no material or the
    // slot is empty.
    const std::uint32_t texture = entity.material && !entity.material->textures[0].empty()
                                      ? state.gpuCache.gpuTextureForPath(entity.material->textures[0])
                                      : 0;
    const glm::mat4 model = entity.transform.toMatrix();
    // Bounding sphere radius in local units: the tile's half diagonal combined with a height term.
    // Example: tw = td = 128 and amplitude 10 give sqrt(260 + 4096 + 4096), about 91.9.
    const float radius = std::sqrt(terrain.heightAmplitude * terrain.heightAmplitude * 2.6f +
                                   g.td * g.td * 0.25f + g.tw * g.tw * 0.25f);

    for (const TerrainTileCandidate& tile : candidates) {
        const std::uint32_t lod = terrainTileLod(std::sqrt(tile.distanceSquared), extent);
        const std::string key = tileKey(entity.id, tile.tileX, tile.tileZ);
        TerrainTileEntry* entry = nullptr;
        // A cached tile is reused only when it was built for the current signature and LOD.
        // Otherwise it is destroyed and rebuilt below, so crossing a LOD boundary rebuilds the
        // tile.
        if (auto it = state.terrainTiles.find(key); it != state.terrainTiles.end()) {
            if (it->second.signature == signature && it->second.lod == static_cast<float>(lod)) {
                it->second.lastUsedFrame = state.terrainStreamFrame;
                entry = &it->second;
            } else {
                destroyTile(state, it->second.mesh);
                state.terrainTiles.erase(it);
            }
        }
        if (!entry) {
            // Without a backend, or when an upload returns handle 0, the tile gets no entry and no
            // draw item this frame. It is tried again the next frame.
            if (!state.backend) continue;
            MeshData mesh;
            // Candidates always lie within 0..255, so the 16-bit casts keep the tile coordinates
            // intact.
            TerrainGenerator::buildTileMesh(mesh, terrain, static_cast<std::uint16_t>(tile.tileX),
                                            static_cast<std::uint16_t>(tile.tileZ),
                                            TerrainGenerator::tileResolution(terrain.resolution, lod));
            const std::uint32_t handle = state.backend->uploadMesh(mesh);
            if (handle == 0) continue;
            entry = &state.terrainTiles
                         .insert_or_assign(key, TerrainTileEntry{handle, static_cast<float>(lod), signature,
                                                                 state.terrainStreamFrame, entity.id,
                                                                 static_cast<std::uint16_t>(tile.tileX),
                                                                 static_cast<std::uint16_t>(tile.tileZ)})
                         .first->second;
            ++state.terrainStreamUploads;
        }

        // Every tile of an entity gets the same model matrix; only its bounds centre differs. That
        // centre is the tile's centre in the terrain's local grid at height 0.
        DrawItem item;
        item.mesh = entry->mesh;
        item.texture = texture;
        item.model = model;
        if (entity.material) {
            applyMaterial(*entity.material, item);
        } else {
            // These defaults match the material that the New Terrain dialog gives a new terrain.
            item.color = kTerrainColor;
            item.roughness = 0.92f;
            item.metallic = 0.0f;
            item.emissive = 0.0f;
        }
        item.boundsCenter = glm::vec3((static_cast<float>(tile.tileX) + 0.5f) * g.tw - g.w / 2.0f, 0.0f,
                                      (static_cast<float>(tile.tileZ) + 0.5f) * g.td - g.d / 2.0f);
        item.boundsRadius = radius;
        item.lodEnabled = false;
        item.isStatic = false;
        item.occluder = false;  // a height field does not fill its bounding sphere
        item.instanceable = false;
        item.castsShadow = true;
        frame.drawItems.push_back(std::move(item));
    }
}

void evictTerrainTiles(EditorState& state) {
    // Runs only on frames that are a multiple of 3 and drops at most two tiles per call. A tile
    // last used at frame 10 qualifies from frame 19 (10 + 8 < 19), but the first check that can
    // drop it is at frame 21. Map order decides which qualifying tiles go first.
    if (state.terrainStreamFrame % 3 != 0) return;
    int budget = 2;
    for (auto it = state.terrainTiles.begin(); it != state.terrainTiles.end() && budget > 0;) {
        if (it->second.lastUsedFrame + 8 < state.terrainStreamFrame) {
            destroyTile(state, it->second.mesh);
            it = state.terrainTiles.erase(it);
            --budget;
        } else {
            ++it;
        }
    }
}

void drawNewTerrainDialog(EditorState& state) {
    // The request flag is consumed here, so the popup is opened once per request. While the popup
    // is closed, BeginPopupModal returns false and nothing else is drawn.
    if (state.newTerrainRequested) {
        ImGui::OpenPopup("Nový Terrain");
        state.newTerrainRequested = false;
    }
    if (!ImGui::BeginPopupModal("Nový Terrain", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextWrapped("Skutečně streamovaný landscape. Až 256 x 256 = 65 536 logických chunků; GPU drží jen "
                       "okolí aktivní kamery a podle vzdálenosti přepíná LOD.");
    ImGui::Separator();
    ImGui::TextUnformatted("Rychlé velikosti");
    bool first = true;
    for (int n : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        if (!first) ImGui::SameLine();
        first = false;
        const std::string label = std::to_string(n) + "x" + std::to_string(n);
        // Quick-size buttons set both axes at once.
        if (ImGui::SmallButton(label.c_str())) state.newTerrainTilesX = state.newTerrainTilesZ = n;
    }
    ImGui::SliderInt("Dlaždice X", &state.newTerrainTilesX, 1, 256, "%d");
    ImGui::SliderInt("Dlaždice Z", &state.newTerrainTilesZ, 1, 256, "%d");
    ImGui::DragFloat("Velikost dlaždice", &state.newTerrainTileSize, 1.0f, 4.0f, 512.0f, "%.0f m");
    ImGui::SliderInt("Preview resolution", &state.newTerrainResolution, 17, 257, "%d");
    ImGui::DragFloat("Výška reliéfu", &state.newTerrainHeight, 0.25f, 0.0f, 1000.0f, "%.3f");
    // The seed is clamped to zero or above only when the field is edited.
    if (ImGui::InputInt("Seed", &state.newTerrainSeed, 1, 100)) state.newTerrainSeed = std::max(state.newTerrainSeed, 0);
    ImGui::Text("Celková plocha: %.0f x %.0f m", static_cast<double>(state.newTerrainTilesX * state.newTerrainTileSize),
                static_cast<double>(state.newTerrainTilesZ * state.newTerrainTileSize));
    if (ImGui::Button("VYTVOŘIT", ImVec2(150.0f, 32.0f))) {
        // The undo entry is pushed before the scene changes.
        state.undoHistory.push("Vytvořit terrain");
        Entity& entity = state.scene.createEntity("Terrain");
        TerrainComponent terrain;
        // Tile counts are clamped again here, because the slider alone does not bound the stored
        // int.
        terrain.tilesX = static_cast<std::uint16_t>(std::clamp(state.newTerrainTilesX, 1, 256));
        terrain.tilesZ = static_cast<std::uint16_t>(std::clamp(state.newTerrainTilesZ, 1, 256));
        terrain.tileSize = state.newTerrainTileSize;
        // New terrains stream 4 tiles around the camera and keep at most 192 tiles resident.
        terrain.streamRadius = 4;
        terrain.maxResidentTiles = 192;
        terrain.sizeX = static_cast<float>(terrain.tilesX) * state.newTerrainTileSize;
        terrain.sizeZ = static_cast<float>(terrain.tilesZ) * state.newTerrainTileSize;
        terrain.resolution = static_cast<std::uint32_t>(std::max(state.newTerrainResolution, 0));
        terrain.heightAmplitude = state.newTerrainHeight;
        terrain.seed = static_cast<std::uint32_t>(std::max(state.newTerrainSeed, 0));
        terrain.frequency = 0.075f;
        entity.terrain = terrain;
        entity.material = MaterialComponent{kTerrainColor, 0.92f, 0.0f, 0.0f, {}};
        state.selectedEntityId = entity.id;
        // For a 1x1 grid this exports the OBJ file, which can fail. For a larger grid it only
        // drops the mesh component.
        const bool regenerated = regenerateTerrainOrReport(state, *state.scene.findEntity(state.selectedEntityId));
        // The camera still moves to the new terrain; a failed export keeps its
        // message on the status line instead of the focus note.
        const std::string failure = regenerated ? std::string() : state.statusText;
        focusViewportOnSelection(state);
        if (!regenerated) state.statusText = failure;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Cancelling creates nothing. The dialog's values stay in the editor state for the next
    // opening.
    if (ImGui::Button("Zrušit", ImVec2(100.0f, 32.0f))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

} // namespace halvek
