// The viewport's sculpt strokes, planting, ground point, fly camera and focus,
// on an editor state without a window (the camera in a headless UI frame).
#include "editor/panels/ViewportPanel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

#include "editor/panels/ViewportFocus.h"
#include "editor/services/TerrainSignature.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainGenerator.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// Builds one 64 x 64 m terrain entity inside a temp asset root, split into tiles x tiles tiles. It
// selects the terrain, sets brushTool 1 and marks the viewport hovered. The test at the Rock case
// shows that each of these conditions is needed before updateSculptStroke stamps.
struct SculptScene {
    test::TempDir dir;
    EditorState state;
    std::uint64_t terrain = 0;
    SculptScene(std::uint16_t tiles = 1) {
        // Both roots point into the temp dir, so the export at stroke end writes there and not
        // into the working folder.
        state.engineRoot = dir.path();
        state.assetRoot = dir / "assets";
        std::filesystem::create_directories(state.assetRoot);
        Entity& e = state.scene.createEntity("Terrain");
        TerrainComponent component;
        component.tilesX = tiles;
        component.tilesZ = tiles;
        component.sizeX = 64.0f;
        component.sizeZ = 64.0f;
        // Tile size is the terrain size divided by the tile count, so the tiles always cover the
        // full 64 m; with 8 tiles, each is 8 m.
        component.tileSize = 64.0f / tiles;
        e.terrain = component;
        terrain = e.id;
        state.selectedEntityId = terrain;
        state.brushTool = 1;
        state.viewportHovered = true;
    }
    // Looks the entity up by id on every call instead of holding a reference, so it stays usable
    // after later createEntity calls such as the Rock entity below.
    TerrainComponent& component() { return *state.scene.findEntity(terrain)->terrain; }
};

TEST(SculptStroke, ADragGivesStampsAtTheSpacingOneUndoStepAndOneExport) {
    SculptScene scene;
    EditorState& state = scene.state;
    state.brushRadius = 2.5f;  // spacing 0.45 m
    // 0.45 m is 0.18 of the 2.5 m radius. For a 0.1 m brush the spacing is 0.12 m, which is more
    // than that ratio gives, so small brushes have a floor.
    EXPECT_FLOAT_EQ(sculptStampSpacing(2.5f), 0.45f);
    EXPECT_FLOAT_EQ(sculptStampSpacing(0.1f), 0.12f);

    // 0.1 m per frame over 3 m: a stamp every fifth frame (0.5 m), and the first.
    for (int i = 0; i <= 30; ++i) {
        // The first flag holds the stroke down and the second ends it. With 0.45 m spacing, a
        // stamp falls at x = 0, 0.5, 1.0 … 3.0, because 0.4 m is still short of the spacing. That
        // gives 7 stamps over these 31 frames.
        updateSculptStroke(state, true, false, glm::vec3(static_cast<float>(i) * 0.1f, 0.0f, 0.0f));
        // The OBJ export runs only when the stroke ends, never on individual stamps.
        EXPECT_TRUE(scene.component().sourcePath.empty()) << "nothing exported during the stroke";
    }
    EXPECT_EQ(scene.component().stamps.size(), 7u);
    EXPECT_EQ(state.statusText, "Terrain sculpt: 7 tahů");
    updateSculptStroke(state, false, true, glm::vec3(0.0f));
    EXPECT_FALSE(state.sculptStrokeActive);
    // Ending the stroke clears the stroke state, so the next press starts a fresh stroke. Spacing
    // is not measured from the old x = 3.
    EXPECT_EQ(state.lastStrokePoint, glm::vec3(99999.0f));
    // All 7 stamps of the drag share a single undo entry.
    ASSERT_EQ(state.undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(state.undoHistory.undoLabels.back(), "Terrain sculpt tah");
    EXPECT_EQ(state.statusText, "Terrain sculpt: 7 tahů");

    // The stroke's end exported the terrain as it is now.
    const std::filesystem::path exported = scene.component().sourcePath;
    ASSERT_TRUE(std::filesystem::exists(exported)) << exported;
    // Exports the same component separately and compares the two files byte for byte. This shows
    // that the stroke-end file reflects every stamp.
    TerrainGenerator::exportObj(scene.component(), scene.dir / "expected.obj");
    EXPECT_EQ(test::readFile(exported), test::readFile(scene.dir / "expected.obj"));

    // Pressing again is a second stroke with its own undo step.
    updateSculptStroke(state, true, false, glm::vec3(5.0f, 0.0f, 5.0f));
    updateSculptStroke(state, false, true, glm::vec3(0.0f));
    EXPECT_EQ(state.undoHistory.undoLabels.size(), 2u);
}

// A world point maps to terrain-local stamp coordinates as (point − position) / scale on each
// axis. For the moved case: (14 − 10) / 2 = 2 and (6 + 2) / 4 = 2. For the zero X scale: 3 / 1 =
// 3, and on Z, 4 / 2 = 2.
TEST(SculptStroke, StampsInTerrainSpaceWithTheHeightBeforeIt) {
    struct Case {
        const char* what;
        glm::vec3 position;
        glm::vec3 scale;
        glm::vec3 point;
        float localX;
        float localZ;
    };
    const Case cases[] = {
        {"plain", {0, 0, 0}, {1, 1, 1}, {3, 0, 4}, 3.0f, 4.0f},
        {"moved and scaled", {10, 0, -2}, {2, 1, 4}, {14, 0, 6}, 2.0f, 2.0f},
        {"scale 0 on X counts as 1", {0, 0, 0}, {0, 1, 2}, {3, 0, 4}, 3.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SculptScene scene;
        Entity& e = *scene.state.scene.findEntity(scene.terrain);
        e.transform.position = c.position;
        e.transform.scale = c.scale;
        scene.state.sculptMode = 2;
        // Sampled before stamping, because the stamp records the height that was there before it
        // as its targetHeight.
        const float before = TerrainGenerator::sampleHeight(scene.component(), c.localX, c.localZ);
        applySculptStamp(scene.state, e, c.point);
        const TerrainStamp& stamp = scene.component().stamps.back();
        EXPECT_FLOAT_EQ(stamp.x, c.localX);
        EXPECT_FLOAT_EQ(stamp.z, c.localZ);
        EXPECT_EQ(stamp.mode, 2);
        EXPECT_FLOAT_EQ(stamp.targetHeight, before);
        // Radius 2.5 and strength 0.35 are the brush values of a fresh EditorState; SculptScene
        // does not set them.
        EXPECT_FLOAT_EQ(stamp.radius, 2.5f);
        EXPECT_FLOAT_EQ(stamp.strength, 0.35f);
    }
}

TEST(SculptStroke, OnlyOverATerrainSelectionInSculptMode) {
    // Each call breaks exactly one precondition: the selection is not a terrain, brushTool is 0,
    // the viewport is not hovered, or play is running. None of these calls may stamp or record
    // undo.
    SculptScene scene;
    EditorState& state = scene.state;
    state.selectedEntityId = state.scene.createEntity("Rock").id;
    updateSculptStroke(state, true, false, glm::vec3(0.0f));
    state.selectedEntityId = scene.terrain;
    state.brushTool = 0;
    updateSculptStroke(state, true, false, glm::vec3(0.0f));
    state.brushTool = 1;
    state.viewportHovered = false;
    updateSculptStroke(state, true, false, glm::vec3(0.0f));
    state.viewportHovered = true;
    state.playing = true;
    updateSculptStroke(state, true, false, glm::vec3(0.0f));
    EXPECT_TRUE(scene.component().stamps.empty());
    EXPECT_TRUE(state.undoHistory.undoLabels.empty());
}

// Tiles the stamp cannot reach keep their meshes: they take the new signature.
TEST(SculptStroke, TilesOutOfTheStampsReachStayResident) {
    // An 8 x 8 grid of 8 m tiles.
    SculptScene scene(8);  // 8 x 8 tiles of 8 m
    EditorState& state = scene.state;
    // Every tile entry starts with the pre-stamp signature. After the stamp, a tile carrying the
    // new signature was kept resident, and one still carrying the old signature is due for a
    // rebuild.
    const std::uint64_t before = terrainSignature(scene.component());
    for (std::uint16_t x = 0; x < 8; ++x) {
        for (std::uint16_t z = 0; z < 8; ++z) {
            TerrainTileEntry tile;
            tile.entityId = scene.terrain;
            tile.signature = before;
            tile.tileX = x;
            tile.tileZ = z;
            state.terrainTiles.emplace(std::to_string(x) + ":" + std::to_string(z), tile);
        }
    }
    Entity& e = *state.scene.findEntity(scene.terrain);
    // The default 2.5 m radius fits inside the 4 m margin.
    applySculptStamp(state, e, glm::vec3(-20.0f, 0.0f, -20.0f));  // tile (1, 1), 4 m from its edges
    const std::uint64_t after = terrainSignature(scene.component());
    ASSERT_NE(after, before);

    // The same component with the new stamp popped off, i.e. the terrain as it was, so each tile
    // can be built both ways.
    TerrainComponent old = scene.component();
    old.stamps.pop_back();
    for (const auto& [key, tile] : state.terrainTiles) {
        SCOPED_TRACE(key);
        MeshData withStamp;
        MeshData without;
        // Both builds use the same resolution, so their vertex lists can be compared index by
        // index.
        const std::uint32_t resolution = TerrainGenerator::tileResolution(scene.component().resolution, 0);
        TerrainGenerator::buildTileMesh(withStamp, scene.component(), tile.tileX, tile.tileZ, resolution);
        TerrainGenerator::buildTileMesh(without, old, tile.tileX, tile.tileZ, resolution);
        bool same = withStamp.vertices.size() == without.vertices.size();
        for (std::size_t i = 0; same && i < withStamp.vertices.size(); ++i) {
            same = withStamp.vertices[i].position == without.vertices[i].position &&
                   withStamp.vertices[i].normal == without.vertices[i].normal;
        }
        // A tile moved to the new signature must be unchanged in geometry. A tile whose geometry
        // changed must keep the old signature so it gets rebuilt.
        if (tile.signature == after) {
            EXPECT_TRUE(same) << "a kept tile must look the same";
        } else {
            EXPECT_EQ(tile.signature, before);
        }
        if (!same) {
            EXPECT_EQ(tile.signature, before) << "a changed tile is rebuilt";
        }
    }
    const auto kept = std::count_if(state.terrainTiles.begin(), state.terrainTiles.end(),
                                    [&](const auto& entry) { return entry.second.signature == after; });
    // At least 60 of the 64 tiles must stay resident, so at most four may need rebuilding.
    EXPECT_GE(kept, 60);
}

TEST(Planting, ScaleAndTurnFromTheEntityId) {
    struct Case {
        std::uint64_t id;  // an id whose hash remainder is known
        float t;
    };
    EditorState state;
    state.foliageScaleMin = 0.5f;
    state.foliageScaleMax = 1.5f;
    state.foliageChoppable = true;
    // Only ids whose hash remainder is 0 or 999 are tried. The test expects them at the two ends
    // of the range: scale min + t(max − min), which is 0.5 or 1.5, and yaw t × 360.
    for (std::uint64_t id = 1; id < 5000; ++id) {
        const std::uint64_t remainder = (id * 2654435761ull) % 1000ull;
        if (remainder != 0 && remainder != 999) continue;
        Entity plant;
        plant.id = id;
        plant.name = "Bush";
        plantedVegetation(state, plant);
        const float t = remainder == 0 ? 0.0f : 1.0f;
        EXPECT_FLOAT_EQ(plant.transform.scale.x, 0.5f + t);
        // X and Z scale are equal, so a plant scales uniformly across the ground plane.
        EXPECT_EQ(plant.transform.scale.x, plant.transform.scale.z);
        EXPECT_FLOAT_EQ(plant.transform.rotationDegrees.y, t * 360.0f);
        ASSERT_TRUE(plant.vegetation.has_value());
        // foliageChoppable set above makes the planted vegetation harvestable with the "chop"
        // interaction.
        EXPECT_TRUE(plant.vegetation->harvestable);
        EXPECT_EQ(plant.vegetation->interaction, "chop");
        EXPECT_EQ(state.statusText, "Vegetace zasazena: Bush");
    }
}

TEST(ViewportGround, PointUnderThePixelIsOnTheTerrainOrTheGround) {
    EditorState state;
    // Camera 10 m up, yaw 0 looking along +Z, pitched 45° down. The centre pixel's ray meets y = 0
    // at 10 m ahead, which gives (0, 0, 10).
    state.camera.position = glm::vec3(0.0f, 10.0f, 0.0f);
    state.camera.yaw = 0.0f;
    state.camera.pitch = -0.7853982f;  // 45 degrees down
    state.viewportSize = glm::vec2(800.0f, 600.0f);
    const glm::vec3 centre = pickPointUnderMouse(state, glm::vec2(400.0f, 300.0f));
    EXPECT_NEAR(centre.x, 0.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-3f);
    EXPECT_NEAR(centre.z, 10.0f, 1e-3f);
    // A click right of the centre lands right of the view (towards -X when looking along +Z).
    EXPECT_LT(pickPointUnderMouse(state, glm::vec2(700.0f, 300.0f)).x, -1.0f);
}

// --- fly camera and focus ------------------------------------------------------

struct CameraScene {
    test::HeadlessUi ui;
    EditorState state;
    // Keys and look are only handled while the viewport is focused and hovered. keyForLabel maps a
    // letter to its char code as the key id.
    CameraScene() {
        state.camera.position = glm::vec3(0.0f);
        state.camera.yaw = 0.0f;
        state.camera.pitch = 0.0f;
        state.viewportFocused = true;
        state.viewportHovered = true;
        state.keyForLabel = [](char letter) { return static_cast<int>(letter); };
    }
    // Sets the right mouse button and the wheel in ImGuiIO, then runs updateViewportCamera inside
    // one headless UI frame with dt = 0.5 s.
    void frame(const InputState& input, bool rightDown = false, float wheel = 0.0f) {
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[1] = rightDown;
        io.MouseWheel = wheel;
        ui.frame([&] { updateViewportCamera(state, 0.5f, input); });
    }
};

TEST(FlyCamera, KeysWheelAndMouseLook) {
    struct Case {
        const char* what;
        bool w, s, a, d, shift;
        float wheel;
        glm::vec3 moved;  // after one 0.5 s frame at 8 m/s
    };
    // At 8 m/s for 0.5 s, a move is 4 m. Shift gives 10 m. With yaw 0, A moves to +X and D to −X.
    // A wheel of 2 moves 3 m forward.
    const Case cases[] = {
        {"W forward", true, false, false, false, false, 0.0f, {0, 0, 4}},
        {"S back", false, true, false, false, false, 0.0f, {0, 0, -4}},
        {"A left", false, false, true, false, false, 0.0f, {4, 0, 0}},
        {"D right", false, false, false, true, false, 0.0f, {-4, 0, 0}},
        {"Shift is 2.5 times", true, false, false, false, true, 0.0f, {0, 0, 10}},
        {"wheel", false, false, false, false, false, 2.0f, {0, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraScene scene;
        InputState input;
        input.keyW = c.w;
        input.keyS = c.s;
        input.keyA = c.a;
        input.keyD = c.d;
        input.keyShift = c.shift;
        scene.frame(input, false, c.wheel);
        EXPECT_NEAR(glm::length(scene.state.camera.position - c.moved), 0.0f, 1e-4f);
    }

    CameraScene scene;
    InputState look;
    look.lookDeltaX = 100.0f;
    // A large upward delta drives pitch into its 1.45 limit. A 100 px X delta turns yaw to −0.32.
    look.lookDeltaY = -100000.0f;
    scene.frame(look, false);
    EXPECT_EQ(scene.state.camera.yaw, 0.0f) << "no look without the right button";
    scene.frame(look, true);
    EXPECT_TRUE(scene.state.mouseCaptureApplied);
    EXPECT_NEAR(scene.state.camera.yaw, -0.32f, 1e-6f);
    EXPECT_FLOAT_EQ(scene.state.camera.pitch, 1.45f);
    // Releasing the right button releases mouse capture on the same frame.
    scene.frame(InputState{}, false);
    EXPECT_FALSE(scene.state.mouseCaptureApplied) << "released with the button";

    // Without focus, the right button captures nothing and W moves nothing.
    scene.state.viewportFocused = false;
    InputState walk;
    walk.keyW = true;
    const glm::vec3 before = scene.state.camera.position;
    scene.frame(walk, true);
    EXPECT_EQ(scene.state.camera.position, before) << "keys only with the viewport focused";
    EXPECT_FALSE(scene.state.mouseCaptureApplied);
}

// For an entity or a terrain selection, focus moves the camera to a fixed offset and sets yaw and
// pitch. The test rebuilds the forward vector (sin yaw · cos pitch, sin pitch, cos yaw · cos
// pitch) and checks that it points at the target. For a terrain, the target is raised 1.2 m.
TEST(ViewportFocus, LooksAtTheSelection) {
    struct Case {
        const char* what;
        bool terrain;
        glm::vec3 camera;
    };
    const Case cases[] = {
        {"an entity: 8 m", false, {4.4f, 3.0f, -5.6f}},
        {"a 64 m terrain", true, {16.896f, 9.216f + 1.2f, -21.504f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorState state;
        Entity& e = state.scene.createEntity("Target");
        if (c.terrain) e.terrain = TerrainComponent{};
        state.selectedEntityId = e.id;
        focusViewportOnSelection(state);
        EXPECT_NEAR(glm::length(state.camera.position - c.camera), 0.0f, 1e-3f);
        const glm::vec3 target(0.0f, c.terrain ? 1.2f : 0.0f, 0.0f);
        const glm::vec3 look = glm::normalize(target - state.camera.position);
        const glm::vec3 forward(std::sin(state.camera.yaw) * std::cos(state.camera.pitch), std::sin(state.camera.pitch),
                                std::cos(state.camera.yaw) * std::cos(state.camera.pitch));
        EXPECT_NEAR(glm::length(forward - look), 0.0f, 1e-5f);
        EXPECT_EQ(state.statusText, "Viewport zaměřen na: Target");
    }
    EditorState state;
    // Id 0 means nothing is selected; only the status message is checked.
    state.selectedEntityId = 0;
    focusViewportOnSelection(state);
    EXPECT_EQ(state.statusText, "Není vybraná entita");
}

} // namespace
} // namespace halvek
