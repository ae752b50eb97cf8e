// Field behaviour of the Inspector in whole editor frames: typed values are
// clamped, what regenerates a terrain, visibility rules of dependent fields,
// planting and weight-paint settings and the model-editor button.
#include <fstream>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "editor/commands/AssetRescan.h"
#include "tests/editor/inspector/InspectorTestSupport.h"

namespace halvek {
namespace {

using test::InspectorEditor;

// Whether the last edit regenerated the (one-tile) terrain, which rewrites its
// OBJ file and says so; clears the status line for the next check.
bool regenerated(EditorState& state) {
    // rfind from 0 makes this a starts-with test; the status is then reset, so each call sees only
    // what came after the previous one.
    const bool yes = state.statusText.rfind("Terrain source regenerated", 0) == 0;
    state.statusText = "Ready";
    return yes;
}

TEST(InspectorFields, NegativeSeedIsStoredAsZeroAndRegenerates) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    ui.entity().terrain->seed = 7;
    ui.editor.frame();
    // Discards any regeneration message from the first frame, so the check below reflects only the
    // typed seed.
    regenerated(ui.state());
    ui.type({"Terrain", "Seed"}, "", "-5");
    // -5 cannot be stored in the unsigned seed, so it is kept as 0, and that change still
    // regenerates the terrain.
    EXPECT_EQ(ui.entity().terrain->seed, 0u);
    EXPECT_TRUE(regenerated(ui.state()));
}

TEST(InspectorFields, StreamingLimitsDoNotRegenerateButShapeValuesDo) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    ui.editor.frame();
    regenerated(ui.state());
    ui.type({"Terrain"}, "Streaming radius (tiles)", "9");
    ui.type({"Terrain"}, "Max resident tiles", "300");
    EXPECT_EQ(ui.entity().terrain->streamRadius, 9);
    EXPECT_EQ(ui.entity().terrain->maxResidentTiles, 300);
    // Only the streaming limits have changed by this point, and they must not rewrite the terrain.
    EXPECT_FALSE(regenerated(ui.state()));

    ui.type({"Terrain"}, "Rozlišení", "999");
    // 999 is above the allowed range, so the resolution is stored as 257, and that still counts as
    // a shape change.
    EXPECT_EQ(ui.entity().terrain->resolution, 257u);
    EXPECT_TRUE(regenerated(ui.state()));
    ui.type({"Terrain"}, "Frekvence", "0.2");
    EXPECT_TRUE(regenerated(ui.state()));
}

TEST(InspectorFields, DragFollowsWithTilesAndWritesTheTerrainWhenLetGo) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    EditorState& state = ui.state();
    state.camera.position = {32.0f, 20.0f, 32.0f};  // over the tile, so it is streamed
    ui.editor.frame();
    // A second frame, so the tile under the camera has been streamed before the upload count is
    // read.
    ui.editor.frame();
    regenerated(state);
    const std::uint64_t uploads = state.terrainStreamUploads;
    // At least one upload must have happened, or the later greater-than check could not tell
    // streaming apart from nothing.
    ASSERT_GT(uploads, 0u);

    // The mouse grabs the height drag and moves right for a few frames.
    ImGuiWindow* window = ImGui::FindWindowByName(test::inspectorWindow().c_str());
    ASSERT_NE(window, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100.0f, 100.0f);
    io.MouseDown[0] = true;
    // Makes the height drag the active item directly, as if it had been grabbed, so the mouse
    // moves below drive it.
    ImGui::SetActiveID(test::inspectorItem({"Terrain"}, "Výška"), window);
    for (int i = 0; i < 3; ++i) {
        // 20 pixels right in each of three frames, 60 in all, which must raise the amplitude above
        // its default of 6.
        io.MousePos.x += 20.0f;
        ui.editor.frame();
    }
    EXPECT_GT(ui.entity().terrain->heightAmplitude, 6.0f);
    EXPECT_FALSE(regenerated(state)) << "no export while dragging";
    EXPECT_GT(state.terrainStreamUploads, uploads) << "the streamed tile follows";

    io.MouseDown[0] = false;
    ui.editor.frame();
    // Two frames after release; the terrain file is expected to be written only once the drag has
    // ended.
    ui.editor.frame();
    EXPECT_TRUE(regenerated(state)) << "written once the drag ends";
}

TEST(InspectorFields, FailedRegenerationGoesToTheStatusLine) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    // A file where the generated-terrain folder should be.
    std::ofstream(ui.state().assetRoot / "generated") << "in the way";
    ui.editor.frame();
    // Regenerating must fail, because the file created above sits where the folder would be.
    ui.press({"Terrain"}, "Přegenerovat terén");
    // The writer's own message, naming the blocked folder.
    EXPECT_TRUE(test::shows(ui.state().statusText, "generated")) << ui.state().statusText;
    EXPECT_FALSE(regenerated(ui.state()));
    // The failure leaves the Terrain component in place and the frame still ends with a stack
    // depth of one.
    EXPECT_TRUE(ui.entity().terrain);
    EXPECT_EQ(ui.editor.windowStackAfterFrame(), 1);
}

TEST(InspectorFields, ScaleMinAboveMaxRaisesMaxInTheSameFrame) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    ui.editor.frame();
    ui.type({"Terrain"}, "Náhodná scale min", "2.5");
    // A minimum of 2.5 above the default maximum raises the maximum to 2.5 in the same frame.
    EXPECT_FLOAT_EQ(ui.state().foliageScaleMin, 2.5f);
    EXPECT_FLOAT_EQ(ui.state().foliageScaleMax, 2.5f);
}

TEST(InspectorFields, PlantingNeedsAMeshAssetSelected) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    ui.state().assets = {AssetEntry{ui.editor.root() / "assets" / "grass.png", AssetKind::Texture, 1},
                         AssetEntry{ui.editor.root() / "assets" / "tree.obj", AssetKind::Mesh, 1}};
    ui.state().selectedAssetIndex = 0;
    ui.editor.frame();
    ui.press({"Terrain"}, "Aktivovat SÁZENÍ");
    // With a texture asset selected, the press leaves brushTool at 0.
    EXPECT_EQ(ui.state().brushTool, 0);

    ui.state().selectedAssetIndex = 1;
    ui.editor.frame();
    ui.press({"Terrain"}, "Aktivovat SÁZENÍ");
    // With the mesh asset selected, the same press sets brushTool to 2; the active button then
    // sets it back to 0.
    EXPECT_EQ(ui.state().brushTool, 2);
    ui.press({"Terrain"}, "✓ SÁZENÍ aktivní");
    EXPECT_EQ(ui.state().brushTool, 0);
}

TEST(InspectorFields, SpatialOffHidesDistancesAndShapeSwapsTheSizeField) {
    InspectorEditor ui;
    ui.entity().audioSource = AudioSourceComponent{};
    ui.entity().trigger = TriggerComponent{};
    ui.entity().playerStart = PlayerStartComponent{};
    ui.entity().playerStart->snapToTerrain = false;
    ui.entity().transform.position.y = 3.0f;
    ui.editor.frame();
    // Hidden widgets cannot be pressed or typed into.
    ui.entity().audioSource->spatial = false;
    ui.editor.frame();
    ui.type({"AudioSource"}, "Min vzdálenost", "50");
    // The value typed while spatial is off does not reach the field, which keeps its default of 1.
    EXPECT_FLOAT_EQ(ui.entity().audioSource->minDistance, 1.0f);
    ui.press({"PlayerStart"}, "Položit na terén");
    // With snap-to-terrain off, the PlayerStart button is not there, so the press leaves no undo
    // step.
    EXPECT_TRUE(ui.state().undoHistory.undoLabels.empty());

    ui.entity().audioSource->spatial = true;
    ui.editor.frame();
    ui.type({"AudioSource"}, "Min vzdálenost", "50");
    ui.type({"AudioSource"}, "Max vzdálenost", "10");
    EXPECT_FLOAT_EQ(ui.entity().audioSource->minDistance, 50.0f);
    // A maximum of 10 below the minimum of 50 is raised to 50.
    EXPECT_FLOAT_EQ(ui.entity().audioSource->maxDistance, 50.0f);

    ui.type({"Trigger"}, "Radius", "4");
    // For the default box shape the Radius field is not shown, so typing into it leaves the 1.5
    // default.
    EXPECT_FLOAT_EQ(ui.entity().trigger->radius, 1.5f);
    ui.entity().trigger->shape = TriggerShape::Sphere;
    ui.editor.frame();
    ui.type({"Trigger"}, "Radius", "4");
    EXPECT_FLOAT_EQ(ui.entity().trigger->radius, 4.0f);
    // Switching to a sphere brings Radius back and leaves the box half extents as they were.
    EXPECT_EQ(ui.entity().trigger->halfExtents, glm::vec3(1.0f));
}

TEST(InspectorFields, SnapWithoutTerrainPushesAndKeepsThePosition) {
    InspectorEditor ui;
    ui.entity().playerStart = PlayerStartComponent{};
    ui.entity().transform.position = {2.0f, 3.0f, 4.0f};
    ui.editor.frame();
    ui.press({"PlayerStart"}, "Položit na terén");
    // There is no terrain under it, so the position stays the same, yet the press still leaves one
    // undo step.
    EXPECT_EQ(ui.entity().transform.position, glm::vec3(2.0f, 3.0f, 4.0f));
    EXPECT_EQ(ui.state().undoHistory.undoLabels.size(), 1u);
}

class InspectorWeightPaint : public testing::Test {
protected:
    void SetUp() override {
        ui.entity().mesh = MeshComponent{"models/hero.glb", 0, true};
        ui.entity().character = CharacterComponent{};
        MeshAsset rig;
        // Three bones, so the valid paint bone indices are 0, 1 and 2.
        rig.bones.resize(3);
        ui.state().gpuCache.meshAssets[ui.state().gpuCache.key("models/hero.glb")] = rig;
    }
    InspectorEditor ui;
};

TEST_F(InspectorWeightPaint, StoredBoneOutsideTheListIsResetBeforePainting) {
    // Below the range, one past the last index, and far above it: each is reset to bone 0 within
    // one frame.
    for (int stored : {-1, 3, 42}) {
        ui.state().paintBone = stored;
        ui.editor.frame();
        EXPECT_EQ(ui.state().paintBone, 0) << stored;
    }
    ui.state().paintBone = 2;
    ui.editor.frame();
    EXPECT_EQ(ui.state().paintBone, 2);
}

TEST_F(InspectorWeightPaint, MeshWithoutBonesShowsNoBlockButTheEditorButton) {
    ui.state().gpuCache.meshAssets[ui.state().gpuCache.key("models/hero.glb")].bones.clear();
    ui.state().paintBone = 9;
    ui.editor.frame();
    // With no bones the block is not drawn, so an out-of-range bone 9 is left untouched.
    EXPECT_EQ(ui.state().paintBone, 9);
    ui.state().assets = {AssetEntry{"models/other.glb", AssetKind::Mesh, 1},
                         AssetEntry{"models/hero.glb", AssetKind::Mesh, 1}};
    ui.press({"Character"}, "Otevřít Model / Skeleton editor");
    EXPECT_TRUE(ui.state().modelEditorOpen);
    // The editor opens on the asset whose path matches the mesh, index 1 here, not on the first
    // asset in the list.
    EXPECT_EQ(ui.state().modelEditorAsset, 1);
}

TEST_F(InspectorWeightPaint, ModelEditorStaysClosedForAPathNotInTheAssets) {
    ui.state().assets = {AssetEntry{"models/other.glb", AssetKind::Mesh, 1}};
    ui.editor.frame();
    ui.press({"Character"}, "Otevřít Model / Skeleton editor");
    EXPECT_FALSE(ui.state().modelEditorOpen);
}

TEST(InspectorModelEditor, ButtonFindsTheSceneMeshAmongTheFullAssetPaths) {
    InspectorEditor ui;
    EditorState& state = ui.state();
    const char* const triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    test::writeFile(state.engineRoot / "assets" / "models" / "other.obj", triangle);
    test::writeFile(state.engineRoot / "assets" / "models" / "rock.obj", triangle);
    // The rescan fills the asset list with absolute paths, which is what the lookups below must
    // match against.
    ASSERT_TRUE(rescanAssets(state));
    int rock = -1;
    for (std::size_t i = 0; i < state.assets.size(); ++i) {
        if (state.assets[i].path.filename() == "rock.obj") rock = static_cast<int>(i);
    }
    ASSERT_GE(rock, 0);
    ASSERT_TRUE(state.assets[static_cast<std::size_t>(rock)].path.is_absolute());
    // Scenes store mesh paths relative to the engine root; the asset list holds full paths.
    const std::string sceneMeshPaths[] = {
        "assets/models/rock.obj",
        "assets/models/../models/rock.obj",
        (state.engineRoot / "assets" / "models" / "rock.obj").string(),
    };
    // A relative path, one with a ".." in it, and an absolute path must all lead to the same rock
    // asset index.
    for (const std::string& path : sceneMeshPaths) {
        state.modelEditorOpen = false;
        state.modelEditorAsset = -1;
        ui.entity().mesh = MeshComponent{path, 0, true};
        ui.entity().character = CharacterComponent{};
        ui.editor.frame();
        ui.press({"Character"}, "Otevřít Model / Skeleton editor");
        EXPECT_TRUE(state.modelEditorOpen) << path;
        EXPECT_EQ(state.modelEditorAsset, rock) << path;
    }
}

TEST_F(InspectorWeightPaint, ClearWeightsPushesOnlyWithOverrides) {
    ui.editor.frame();
    ui.press({"Character"}, "Vyčistit weights");
    // With no overrides the clear button changes nothing and leaves no undo step.
    EXPECT_TRUE(ui.state().undoHistory.undoLabels.empty());
    ui.entity().character->weightOverrides.resize(4);
    ui.editor.frame();
    ui.press({"Character"}, "Vyčistit weights");
    EXPECT_TRUE(ui.entity().character->weightOverrides.empty());
    ASSERT_EQ(ui.state().undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(ui.state().undoHistory.undoLabels.back(), "Vyčistit Weight Paint");
    ui.press({"Character"}, "Aktivovat WEIGHT PAINT");
    // The weight-paint activation button sets brushTool to 3.
    EXPECT_EQ(ui.state().brushTool, 3);
}

} // namespace
} // namespace halvek
