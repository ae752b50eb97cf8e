// Terrain regeneration and export path, and the streaming of terrain tiles:
// camera tile, candidates, level of detail, reuse, rebuild and eviction, and
// the tiles kept at the end of a sculpt stroke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "editor/panels/ViewportPanel.h"
#include "editor/world/RenderFrameFill.h"
#include "editor/world/TerrainEditing.h"
#include "engine/sim/TerrainGenerator.h"
#include "tests/support/EditorHarness.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;

// Builds an entity with id 12 and a square grid of tiles by tiles, each tileSize wide, at
// resolution 9 and with a default transform; tile cache keys for it begin with "12:".
Entity terrainEntity(std::uint16_t tiles, float tileSize) {
    Entity entity;
    entity.id = 12;
    entity.terrain = TerrainComponent{};
    entity.terrain->tilesX = tiles;
    entity.terrain->tilesZ = tiles;
    entity.terrain->sizeX = tiles * tileSize;
    entity.terrain->sizeZ = tiles * tileSize;
    entity.terrain->resolution = 9;
    return entity;
}

// The camera tile is found from X and Z only. For the 256-wide grid of 64-unit tiles, the eye at
// the origin sits 128 units in on each axis, and 128 / 64 = 2 gives tile (2, 2). The eye at (-127,
// 127) gives 1 / 64 = 0 and 255 / 64 = 3, so tile (0, 3). Eyes far outside the grid, up to ±1e30,
// clamp to the edge tiles.
TEST(TerrainTiles, CameraTileIsClampedToTheGrid) {
    Entity entity = terrainEntity(4, 64.0f);  // spans -128..128
    struct Case {
        glm::vec3 eye;
        std::pair<std::int32_t, std::int32_t> tile;
    };
    const std::vector<Case> cases{
        {{0.0f, 50.0f, 0.0f}, {2, 2}},
        {{-127.0f, 0.0f, 127.0f}, {0, 3}},
        {{1000.0f, 0.0f, -1000.0f}, {3, 0}},
        {{-1e30f, 0.0f, 1e30f}, {0, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(terrainCameraTile(entity, c.eye), c.tile);
    // A scale of 0 on X counts as 1; the entity's position moves the grid.
    entity.transform.scale.x = 0.0f;
    // With the X scale counted as 1, an eye at the entity's position is 0 units from the grid
    // centre, so it lands on tile 2 on both axes, the same as the origin case above.
    entity.transform.position = {64.0f, 0.0f, 0.0f};
    EXPECT_EQ(terrainCameraTile(entity, {64.0f, 0.0f, 0.0f}), (std::pair<std::int32_t, std::int32_t>{2, 2}));
}

TEST(TerrainTiles, CandidatesAroundTheCameraTile) {
    // The grid has 256 by 256 tiles of 16 units, spanning -2048..2048. The eye at (8, 8) is 2056
    // units in on each axis, and 2056 / 16 = 128.5, so it falls in tile 128, whose centre lies
    // exactly at 8.
    Entity entity = terrainEntity(256, 16.0f);
    const glm::vec3 eye(8.0f, 0.0f, 8.0f);  // centre of tile (128, 128)
    std::vector<TerrainTileCandidate> all = terrainTileCandidates(entity, eye);
    // 81 is the 9 by 9 block of tiles within 4 tiles of the camera tile. The list is sorted by
    // squared distance, so the camera tile comes first.
    ASSERT_EQ(all.size(), 81u);
    EXPECT_EQ(all[0].tileX, 128);
    EXPECT_EQ(all[0].tileZ, 128);
    EXPECT_FLOAT_EQ(all[0].distanceSquared, 0.0f);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.distanceSquared < b.distanceSquared;
    }));
    for (const auto& c : all) EXPECT_LE(std::max(std::abs(c.tileX - 128), std::abs(c.tileZ - 128)), 4);

    // A budget below 16 is raised to 16, and the sorted list is cut to that many entries.
    entity.terrain->maxResidentTiles = 3;  // at least 16 are kept
    EXPECT_EQ(terrainTileCandidates(entity, eye).size(), 16u);
    // At the corner only the tiles inside the grid count.
    entity.terrain->maxResidentTiles = 192;
    // The far corner clamps the camera to tile (0, 0). Only tiles 0..4 on each axis are then
    // inside the grid, giving 5 × 5 = 25. A budget of 192 exceeds the 81 possible tiles, so it
    // cuts nothing.
    EXPECT_EQ(terrainTileCandidates(entity, {-5000.0f, 0.0f, -5000.0f}).size(), 25u);
}

TEST(TerrainTiles, LevelOfDetailBounds) {
    const float e = 16.0f;
    struct Case {
        float distance;
        std::uint32_t lod;
    };
    // With extent 16, the level boundaries fall at 2.2 × 16 = 35.2 and 4.5 × 16 = 72. Each
    // boundary belongs to the higher level, the value just below it to the lower one, and level 2
    // is the highest, even at 1e9.
    for (const Case& c : std::vector<Case>{{0.0f, 0}, {std::nextafter(e * 2.2f, 0.0f), 0}, {e * 2.2f, 1},
                                           {std::nextafter(e * 4.5f, 0.0f), 1}, {e * 4.5f, 2}, {1e9f, 2}}) {
        EXPECT_EQ(terrainTileLod(c.distance, e), c.lod) << c.distance;
    }
    Entity entity = terrainEntity(4, 16.0f);
    // The extent is one tile's width (64 / 4 = 16) multiplied by the X scale, so a scale of 3
    // gives 48.
    EXPECT_FLOAT_EQ(terrainLodExtent(entity), 16.0f);
    entity.transform.scale.x = 3.0f;
    EXPECT_FLOAT_EQ(terrainLodExtent(entity), 48.0f);
}

class TerrainStreamingTest : public ::testing::Test {
protected:
    // The scene is replaced with an empty one named "Terrain" with the sky switched off before
    // each test, so entities and tiles come only from what each test sets up.
    TerrainStreamingTest() {
        state().scene = Scene("Terrain");
        state().scene.world.skyEnabled = false;
    }
    EditorState& state() { return editor.state(); }
    // Advances terrainStreamFrame once per call, as each editor frame would, and then streams into
    // a fresh RenderFrame, so draw items never carry over from an earlier call.
    RenderFrame stream(const Entity& entity, const glm::vec3& eye) {
        RenderFrame frame;
        ++state().terrainStreamFrame;
        streamTerrainTiles(state(), entity, eye, frame);
        return frame;
    }
    EditorHarness editor;
};

TEST_F(TerrainStreamingTest, TilesAreBuiltOnceAndRebuiltWhenTheShapeChanges) {
    Entity entity = terrainEntity(2, 32.0f);
    // Two by two tiles of 32 units all lie within reach of an eye at the origin, so the first
    // frame uploads and caches all 4 tiles. Keys take the form entity id, tile X, tile Z, as in
    // "12:1:0".
    const RenderFrame first = stream(entity, {0.0f, 10.0f, 0.0f});
    ASSERT_EQ(first.drawItems.size(), 4u);
    EXPECT_EQ(state().terrainStreamUploads, 4u);
    EXPECT_EQ(state().terrainTiles.size(), 4u);
    EXPECT_TRUE(state().terrainTiles.contains("12:1:0"));
    const DrawItem& item = first.drawItems[0];
    // 32² × 0.5 = 512 is the squared half-diagonal of a 32-unit tile. With the other term, 6² ×
    // 2.6 = 93.6, the expected radius is √605.6 ≈ 24.61.
    EXPECT_NEAR(item.boundsRadius, std::sqrt(6.0f * 6.0f * 2.6f + 32.0f * 32.0f * 0.5f), 1e-3f);
    EXPECT_EQ(item.color, glm::vec4(0.24f, 0.31f, 0.18f, 1.0f));
    EXPECT_FALSE(item.lodEnabled);

    // With the same eye and an unchanged terrain, every tile is served from the cache, and the
    // upload count stays at 4.
    stream(entity, {0.0f, 10.0f, 0.0f});
    EXPECT_EQ(state().terrainStreamUploads, 4u);

    // A sculpt stroke changes the signature: every tile is stale once.
    entity.terrain->stamps.push_back(TerrainStamp{});
    // The added stamp causes 4 new uploads (8 in all) and evicts the 4 old entries, whose meshes
    // are handed back to the backend for destruction.
    stream(entity, {0.0f, 10.0f, 0.0f});
    EXPECT_EQ(state().terrainStreamUploads, 8u);
    EXPECT_EQ(state().terrainStreamEvictions, 4u);
    EXPECT_EQ(editor.backend().destroyedMeshes.size(), 4u);
}

TEST_F(TerrainStreamingTest, RefusedUploadSkipsTheTileThisFrame) {
    Entity entity = terrainEntity(1, 32.0f);
    editor.backend().refuseMeshes = true;
    // A refused upload leaves no draw item and no cache entry, so the tile is attempted again on
    // the next call, and that attempt succeeds.
    EXPECT_TRUE(stream(entity, {}).drawItems.empty());
    EXPECT_TRUE(state().terrainTiles.empty());
    editor.backend().refuseMeshes = false;
    EXPECT_EQ(stream(entity, {}).drawItems.size(), 1u);
}

// Eviction runs on every third streaming frame: age 8 stays, 9 goes, two per pass.
TEST_F(TerrainStreamingTest, EvictionByAgeWithABudgetOfTwo) {
    // Only the mesh handle (first field) and the last-used frame (fourth field) vary here; the
    // other fields are fixed.
    auto add = [&](const std::string& key, std::uint32_t mesh, std::uint64_t lastUsed) {
        state().terrainTiles[key] = TerrainTileEntry{mesh, 0.0f, 0, lastUsed, 1, 0, 0};
    };
    add("1:0:0", 1, 22);  // age 8
    add("1:1:0", 2, 21);  // age 9
    add("1:2:0", 3, 20);
    add("1:3:0", 4, 10);
    // 31 is not a multiple of 3, so the call is not an eviction pass, and all four tiles stay.
    state().terrainStreamFrame = 31;
    evictTerrainTiles(state());
    EXPECT_EQ(state().terrainTiles.size(), 4u);

    // At frame 30 the ages are 8, 9, 10 and 20. Three tiles are old enough, but a pass removes at
    // most two. The cadence depends on the frame value, so calling again at frame 30 runs another
    // pass and removes the third tile.
    state().terrainStreamFrame = 30;
    evictTerrainTiles(state());
    EXPECT_EQ(state().terrainTiles.size(), 2u);
    EXPECT_EQ(state().terrainStreamEvictions, 2u);
    EXPECT_TRUE(state().terrainTiles.contains("1:0:0"));
    evictTerrainTiles(state());
    EXPECT_EQ(state().terrainTiles.size(), 1u);
    EXPECT_TRUE(state().terrainTiles.contains("1:0:0"));
    // Each removed entry destroys its mesh: 2 in the first pass and 1 in the second.
    EXPECT_EQ(editor.backend().destroyedMeshes.size(), 3u);
}

TEST_F(TerrainStreamingTest, SingleTileIsExportedBelowGenerated) {
    Entity& entity = state().scene.createEntity("Terrain");
    entity.terrain = terrainEntity(1, 16.0f).terrain;
    const std::uint64_t id = entity.id;
    // A one-tile terrain is written to assets/generated/terrain_<id>.obj. The entity gets a mesh
    // pointing at that file, and the file is added to the asset list.
    regenerateTerrain(state(), entity);
    const fs::path expected = editor.root() / "assets" / "generated" / ("terrain_" + std::to_string(id) + ".obj");
    EXPECT_EQ(entity.terrain->sourcePath, expected.string());
    EXPECT_TRUE(fs::exists(expected));
    ASSERT_TRUE(entity.mesh.has_value());
    EXPECT_EQ(entity.mesh->path, expected.string());
    EXPECT_EQ(state().statusText, "Terrain source regenerated; tile se nahraje streamingem v dalším frame");
    EXPECT_TRUE(std::any_of(state().assets.begin(), state().assets.end(),
                            [&](const AssetEntry& a) { return a.path == expected; }));

    entity.terrain->tilesX = 2;
    entity.terrain->tilesZ = 0;
    // A tile count of 0 is raised to 1, and a grid larger than one tile leaves the entity without
    // a mesh.
    regenerateTerrain(state(), entity);
    EXPECT_FALSE(entity.mesh.has_value());
    EXPECT_EQ(entity.terrain->tilesZ, 1);
    EXPECT_EQ(state().statusText, "Terrain streaming grid invalidated: 2x1 tiles");
}

TEST_F(TerrainStreamingTest, ExportPathOutsideGeneratedIsReplaced) {
    const fs::path generated = editor.root() / "assets" / "generated";
    // The cases are a relative path climbing out of the root, an absolute path outside the folder,
    // a path that enters the folder and climbs back out, the folder itself, and a sibling folder
    // whose name merely begins with "generated". Each is replaced by terrain_1.obj, since the
    // fresh scene gives the entity id 1.
    for (const std::string& bad : {std::string("../../outside.obj"), (editor.root() / "victim.obj").string(),
                                   std::string("assets/generated/../../x.obj"), std::string("assets/generated"),
                                   std::string("assets/generatedx/t.obj")}) {
        SCOPED_TRACE(bad);
        Scene scene("S");
        state().scene = scene;
        Entity& entity = state().scene.createEntity("Terrain");
        entity.terrain = terrainEntity(1, 8.0f).terrain;
        entity.terrain->sourcePath = bad;
        regenerateTerrain(state(), entity);
        EXPECT_EQ(entity.terrain->sourcePath, (generated / "terrain_1.obj").string());
        EXPECT_EQ(state().statusText, "Terrain export path outside the generated folder replaced: " + bad);
    }
    // Nothing is written at the rejected locations.
    EXPECT_FALSE(fs::exists(editor.root() / "victim.obj"));
    EXPECT_FALSE(fs::exists(editor.root().parent_path() / "outside.obj"));

    // A relative path inside the folder is kept.
    Entity& kept = state().scene.createEntity("Kept");
    kept.terrain = terrainEntity(1, 8.0f).terrain;
    // A relative path under the generated folder is kept as given, and its subfolder is created
    // for the export.
    kept.terrain->sourcePath = "assets/generated/hills/kept.obj";
    regenerateTerrain(state(), kept);
    EXPECT_EQ(kept.terrain->sourcePath, "assets/generated/hills/kept.obj");
    EXPECT_TRUE(fs::exists(generated / "hills" / "kept.obj"));
}

TEST_F(TerrainStreamingTest, DefaultFileNameInUseGetsASuffix) {
    const std::uint64_t oldId = state().scene.createEntity("Old").id;
    const std::uint64_t newId = state().scene.createEntity("New").id;
    const fs::path generated = editor.root() / "assets" / "generated";
    Entity& old = *state().scene.findEntity(oldId);
    old.terrain = TerrainComponent{};
    // The old entity only names the new entity's default path. That is enough for the default name
    // to be treated as taken, so the new entity gets the "_2" suffix.
    old.terrain->sourcePath = (generated / ("terrain_" + std::to_string(newId) + ".obj")).string();
    Entity& fresh = *state().scene.findEntity(newId);
    fresh.terrain = terrainEntity(1, 8.0f).terrain;
    regenerateTerrain(state(), fresh);
    EXPECT_EQ(fresh.terrain->sourcePath, (generated / ("terrain_" + std::to_string(newId) + "_2.obj")).string());
}

TEST_F(TerrainStreamingTest, ExportFailureGoesToTheStatusLine) {
    // A regular file occupying the folder's path makes the export fail.
    writeFile(editor.root() / "assets" / "generated", "a file where the folder should be");
    Entity& entity = state().scene.createEntity("Terrain");
    entity.terrain = terrainEntity(1, 8.0f).terrain;
    EXPECT_THROW(regenerateTerrain(state(), entity), std::exception);
    state().statusText = "Ready";
    // The reporting variant catches the failure, returns false and puts a message in the status
    // line instead of propagating the exception.
    EXPECT_FALSE(regenerateTerrainOrReport(state(), entity));
    EXPECT_NE(state().statusText, "Ready");
}

// The New Terrain dialog still creates and frames the terrain when its export
// fails, and the failure stays on the status line.
TEST_F(TerrainStreamingTest, NewTerrainDialogKeepsAFailedExportVisible) {
    const fs::path generated = editor.root() / "assets" / "generated";
    writeFile(generated, "a file where the folder should be");
    editor.frame();  // the panels exist before the modal opens over them
    const glm::vec3 cameraBefore = state().camera.position;
    state().newTerrainRequested = true;
    editor.frame();
    // Queues a press of the create button, looked up by its window title and label; the press is
    // handled by the following frame.
    pressNextFrame(itemId("Nový Terrain", {}, "VYTVOŘIT"));
    editor.frame();
    ASSERT_EQ(state().scene.entities().size(), 1u);
    EXPECT_EQ(state().selectedEntityId, state().scene.entities()[0].id);
    // One entity exists, it is selected and the camera has moved, so creation and framing happened
    // despite the failed export. The message names the folder, and the blocking file is left
    // unchanged.
    EXPECT_NE(state().camera.position, cameraBefore);
    EXPECT_NE(state().statusText.find(generated.string()), std::string::npos) << state().statusText;
    EXPECT_EQ(readFile(generated), "a file where the folder should be");
}

// Regeneration removes only the four tiles of the entity being regenerated and destroys their
// meshes; the entry keyed under 999 survives.
TEST_F(TerrainStreamingTest, RegenerationDropsTheEntitysTiles) {
    Entity& entity = state().scene.createEntity("Terrain");
    entity.terrain = terrainEntity(2, 8.0f).terrain;
    stream(entity, {});
    state().terrainTiles["999:0:0"] = TerrainTileEntry{77, 0.0f, 0, 0, 999, 0, 0};
    ASSERT_EQ(state().terrainTiles.size(), 5u);
    regenerateTerrain(state(), entity);
    EXPECT_EQ(state().terrainTiles.size(), 1u);
    EXPECT_EQ(editor.backend().destroyedMeshes.size(), 4u);
}

// A stroke's stamps keep the resident tiles current, so its end exports the
// terrain without dropping them: nothing is destroyed or built again, and every
// tile drawn afterwards is the sculpted ground.
TEST_F(TerrainStreamingTest, SculptStrokeEndKeepsTheTilesCurrent) {
    struct Case {
        const char* what;
        std::uint16_t tiles;
        bool exportBlocked;
    };
    const Case cases[] = {
        {"single tile", 1, false},
        {"single tile whose export fails", 1, true},
        {"4 x 4 tiles, the stroke crossing tile edges", 4, false},
    };
    const fs::path generated = editor.root() / "assets" / "generated";
    const glm::vec3 eye(0.0f, 20.0f, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(generated);
        if (c.exportBlocked) writeFile(generated, "a file where the folder should be");
        state().scene = Scene("Terrain");
        state().terrainTiles.clear();
        Entity& created = state().scene.createEntity("Terrain");
        // The whole terrain is always 64 units wide, spanning -32..32. With 4 tiles of 16, the
        // tile edges fall at -16, 0 and 16. The stroke runs X from -10 to 7.6 and Z from -3 to
        // 2.5, so it crosses the edge at 0 on both axes.
        created.terrain = terrainEntity(c.tiles, 64.0f / c.tiles).terrain;
        const std::uint64_t id = created.id;
        // Selects the entity and brush tool 1, with the viewport hovered, before the stroke
        // begins.
        state().selectedEntityId = id;
        state().brushTool = 1;
        state().viewportHovered = true;
        stream(created, eye);
        // Twelve stroke samples, each followed by a streaming frame, so the resident tiles are
        // rebuilt while the stroke is in progress.
        for (int i = 0; i < 12; ++i) {
            updateSculptStroke(state(), true, false, glm::vec3(-10.0f + 1.6f * i, 0.0f, -3.0f + 0.5f * i));
            stream(*state().scene.findEntity(id), eye);
        }
        // Counters are taken after the last sample, so the checks after the stroke's end isolate
        // what the end itself does.
        const std::size_t destroyed = editor.backend().destroyedMeshes.size();
        const std::uint64_t uploads = state().terrainStreamUploads;
        const std::string strokeStatus = state().statusText;

        updateSculptStroke(state(), false, true, glm::vec3(0.0f));
        // The stroke's count stays in the status line unless the export failed.
        EXPECT_EQ(state().statusText == strokeStatus, !c.exportBlocked) << state().statusText;
        const Entity& entity = *state().scene.findEntity(id);
        const RenderFrame after = stream(entity, eye);
        EXPECT_EQ(editor.backend().destroyedMeshes.size(), destroyed);
        EXPECT_EQ(state().terrainStreamUploads, uploads);

        // All tiles are drawn: 1, or 16. The 4 by 4 grid lies within 4 tiles of the camera, and
        // the minimum budget is 16.
        ASSERT_EQ(after.drawItems.size(), static_cast<std::size_t>(c.tiles) * c.tiles);
        for (const DrawItem& item : after.drawItems) {
            // Each draw item is matched to its cache entry by mesh handle to learn its tile and
            // level of detail.
            const auto tile = std::find_if(state().terrainTiles.begin(), state().terrainTiles.end(),
                                           [&](const auto& entry) { return entry.second.mesh == item.mesh; });
            ASSERT_NE(tile, state().terrainTiles.end());
            SCOPED_TRACE(tile->first);
            MeshData expected;
            // The reference mesh is built from the final, sculpted component at the entry's level
            // of detail. Exact equality of indices, positions and normals proves the uploaded tile
            // already contains every stamp.
            TerrainGenerator::buildTileMesh(
                expected, *entity.terrain, tile->second.tileX, tile->second.tileZ,
                TerrainGenerator::tileResolution(entity.terrain->resolution,
                                                 static_cast<std::uint32_t>(tile->second.lod)));
            // The fake answers handles counted from 1, one per accepted upload.
            const MeshData& drawn = editor.backend().uploadedMeshes.at(item.mesh - 1);
            ASSERT_EQ(drawn.vertices.size(), expected.vertices.size());
            EXPECT_EQ(drawn.indices, expected.indices);
            for (std::size_t v = 0; v < expected.vertices.size(); ++v) {
                ASSERT_EQ(drawn.vertices[v].position, expected.vertices[v].position) << v;
                ASSERT_EQ(drawn.vertices[v].normal, expected.vertices[v].normal) << v;
            }
        }
    }
}

} // namespace
} // namespace halvek::test
