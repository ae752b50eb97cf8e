// Adding and removing components through the Inspector: the values each add
// button gives, which commands leave an undo step, trigger actions, separate
// "Loop" boxes, and frames with every component shown.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "editor/panels/InspectorPanel.h"
#include "tests/editor/inspector/InspectorTestSupport.h"

namespace halvek {
namespace {

using test::InspectorEditor;

TEST(InspectorAdd, EachAddButtonGivesItsValuesFieldByField) {
    InspectorEditor ui;
    // The mesh is also the source the Character component's rig comes from, checked further down.
    ui.entity().mesh = MeshComponent{"models/hero.glb", 7, false};  // character and vegetation need one
    // One frame before the first press, so the Inspector has drawn the sections with the mesh
    // already present.
    ui.editor.frame();

    ui.press({"Material"}, "Add Material");
    ui.press({"Physics"}, "Přidat fyziku");
    ui.press({"Animation"}, "Add Animation");
    ui.press({"Network"}, "Add Replication");
    ui.press({"Ai"}, "Add AI Component");
    ui.press({"PlayerStart"}, "Přidat Player Start");
    ui.press({"AudioSource"}, "Přidat Audio Source");
    ui.press({"Vegetation"}, "Označit jako vegetaci");
    ui.press({"Character"}, "Přidat Character komponentu");
    ui.press({"Trigger"}, "Přidat Trigger");
    // Last: a one-tile terrain is regenerated at once, which points the mesh
    // at its freshly written OBJ file.
    ui.press({"Terrain"}, "Přidat terén");
    // Read once all presses are done; every component below is checked through this one reference
    // to the same entity.
    const Entity& e = ui.entity();

    ASSERT_TRUE(e.terrain);
    // The expected file is the asset root's generated folder plus the entity id, e.g. an entity
    // with id 1 gives generated/terrain_1.obj; comparing sourcePath to it and checking that the
    // file exists shows that the file was really written, not only that the path was set.
    const std::filesystem::path obj =
        ui.state().assetRoot / "generated" / ("terrain_" + std::to_string(e.id) + ".obj");
    EXPECT_EQ(e.terrain->sourcePath, obj.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(obj));
    // A one-by-one grid of 64-unit tiles, so sizeX and sizeZ below are both the single tile's 64.
    EXPECT_EQ(e.terrain->tilesX, 1);
    EXPECT_EQ(e.terrain->tilesZ, 1);
    EXPECT_FLOAT_EQ(e.terrain->tileSize, 64.0f);
    EXPECT_EQ(e.terrain->streamRadius, 4);
    EXPECT_EQ(e.terrain->maxResidentTiles, 192);
    EXPECT_FLOAT_EQ(e.terrain->sizeX, 64.0f);
    EXPECT_FLOAT_EQ(e.terrain->sizeZ, 64.0f);
    EXPECT_EQ(e.terrain->resolution, 65u);
    EXPECT_FLOAT_EQ(e.terrain->heightAmplitude, 6.0f);
    EXPECT_FLOAT_EQ(e.terrain->frequency, 0.075f);
    EXPECT_EQ(e.terrain->seed, 1u);
    EXPECT_TRUE(e.terrain->stamps.empty());

    ASSERT_TRUE(e.material);
    // Material defaults: a mid grey that is fully opaque, 0.65 roughness, and no metal or
    // emission.
    EXPECT_EQ(e.material->baseColor, glm::vec4(0.65f, 0.65f, 0.65f, 1.0f));
    EXPECT_FLOAT_EQ(e.material->roughness, 0.65f);
    EXPECT_FLOAT_EQ(e.material->metallic, 0.0f);
    EXPECT_FLOAT_EQ(e.material->emissive, 0.0f);
    // Iterates whatever slots textures holds, so every slot must come out empty however many there
    // are.
    for (const std::string& texture : e.material->textures) EXPECT_EQ(texture, "");

    ASSERT_TRUE(e.rigidBody);
    // The physics add button gives a static unit box: half extents of 0.5 with gravity on and no
    // starting velocity.
    EXPECT_EQ(e.rigidBody->bodyType, RigidBodyType::Static);
    EXPECT_EQ(e.rigidBody->collider, ColliderShape::Box);
    EXPECT_FLOAT_EQ(e.rigidBody->mass, 1.0f);
    EXPECT_EQ(e.rigidBody->halfExtents, glm::vec3(0.5f));
    EXPECT_FLOAT_EQ(e.rigidBody->radius, 0.5f);
    EXPECT_FLOAT_EQ(e.rigidBody->height, 1.0f);
    EXPECT_EQ(e.rigidBody->velocity, glm::vec3(0.0f));
    EXPECT_TRUE(e.rigidBody->useGravity);

    ASSERT_TRUE(e.animation);
    EXPECT_EQ(e.animation->clip, "");
    EXPECT_FLOAT_EQ(e.animation->time, 0.0f);
    EXPECT_FLOAT_EQ(e.animation->speed, 1.0f);
    // A fresh animation has no clip yet but is already set to play and loop at normal speed.
    EXPECT_TRUE(e.animation->playing);
    EXPECT_TRUE(e.animation->loop);

    ASSERT_TRUE(e.replication);
    EXPECT_TRUE(e.replication->replicated);
    EXPECT_TRUE(e.replication->replicateTransform);
    EXPECT_TRUE(e.replication->serverAuthority);
    EXPECT_EQ(e.replication->userValue, 0u);

    ASSERT_TRUE(e.ai);
    EXPECT_TRUE(e.ai->enabled);
    // The AI defaults pin these exact profile and mode strings and an 80-token reply cap; persona
    // and memory key start empty.
    EXPECT_EQ(e.ai->profile, "qwen15-local");
    EXPECT_EQ(e.ai->mode, "npc");
    EXPECT_EQ(e.ai->persona, "");
    EXPECT_EQ(e.ai->memoryKey, "");
    EXPECT_EQ(e.ai->maxReplyTokens, 80u);

    ASSERT_TRUE(e.playerStart);
    EXPECT_TRUE(e.playerStart->enabled);
    EXPECT_TRUE(e.playerStart->snapToTerrain);
    EXPECT_FLOAT_EQ(e.playerStart->eyeHeight, 1.68f);

    ASSERT_TRUE(e.audioSource);
    EXPECT_EQ(e.audioSource->clip, "");
    EXPECT_FLOAT_EQ(e.audioSource->volume, 1.0f);
    EXPECT_FLOAT_EQ(e.audioSource->pitch, 1.0f);
    // Audio starts non-looping but spatial and auto-playing, with a 1 to 24 distance range; the
    // loop default matters to InspectorLoop below.
    EXPECT_FALSE(e.audioSource->loop);
    EXPECT_TRUE(e.audioSource->spatial);
    EXPECT_TRUE(e.audioSource->autoPlay);
    EXPECT_FLOAT_EQ(e.audioSource->startDelay, 0.0f);
    EXPECT_FLOAT_EQ(e.audioSource->fadeIn, 0.0f);
    EXPECT_FLOAT_EQ(e.audioSource->minDistance, 1.0f);
    EXPECT_FLOAT_EQ(e.audioSource->maxDistance, 24.0f);

    ASSERT_TRUE(e.vegetation);
    EXPECT_FALSE(e.vegetation->harvestable);
    EXPECT_TRUE(e.vegetation->windMotion);
    EXPECT_FLOAT_EQ(e.vegetation->windStrength, 0.12f);
    EXPECT_FLOAT_EQ(e.vegetation->windSpeed, 1.0f);
    EXPECT_FLOAT_EQ(e.vegetation->hitPoints, 100.0f);
    // Vegetation is not harvestable by default but sways in the wind, with 100 hit points and the
    // interaction string "none".
    EXPECT_EQ(e.vegetation->interaction, "none");

    ASSERT_TRUE(e.character);
    EXPECT_FALSE(e.character->playerControlled);
    EXPECT_TRUE(e.character->controllerEnabled);
    EXPECT_FLOAT_EQ(e.character->capsuleRadius, 0.35f);
    EXPECT_FLOAT_EQ(e.character->capsuleHeight, 1.8f);
    EXPECT_FLOAT_EQ(e.character->moveSpeed, 5.0f);
    EXPECT_FLOAT_EQ(e.character->sprintSpeed, 9.0f);
    EXPECT_FLOAT_EQ(e.character->jumpSpeed, 5.5f);
    // Matches the mesh path set at the top, so the Character add takes its rig source from the
    // entity's mesh at the moment of the press.
    EXPECT_EQ(e.character->rigSource, "models/hero.glb");
    EXPECT_TRUE(e.character->skinSlots.empty());
    EXPECT_TRUE(e.character->poseOverrides.empty());
    EXPECT_TRUE(e.character->weightOverrides.empty());

    ASSERT_TRUE(e.trigger);
    EXPECT_TRUE(e.trigger->enabled);
    EXPECT_TRUE(e.trigger->anyPlayer);
    EXPECT_FALSE(e.trigger->once);
    EXPECT_TRUE(e.trigger->serverAuthority);
    EXPECT_EQ(e.trigger->shape, TriggerShape::Box);
    EXPECT_EQ(e.trigger->event, TriggerEvent::PlayerEnter);
    EXPECT_EQ(e.trigger->halfExtents, glm::vec3(1.0f));
    EXPECT_FLOAT_EQ(e.trigger->radius, 1.5f);
    EXPECT_FLOAT_EQ(e.trigger->cooldown, 0.0f);
    // Checked before the action press below, so the freshly added Trigger is proven to start with
    // no actions.
    EXPECT_TRUE(e.trigger->actions.empty());

    // The action add button only appears once a Trigger exists, which is why this press comes
    // after the Trigger checks.
    ui.press({"Trigger"}, "+ Přidat akci");
    ASSERT_EQ(ui.entity().trigger->actions.size(), 1u);
    const TriggerAction& action = ui.entity().trigger->actions[0];
    // A new action defaults to playing audio, with target 0, no asset or name, no delay or offset,
    // full volume and no loop.
    EXPECT_EQ(action.kind, TriggerActionKind::PlayAudio);
    EXPECT_EQ(action.targetEntityId, 0u);
    EXPECT_EQ(action.asset, "");
    EXPECT_EQ(action.name, "");
    EXPECT_FLOAT_EQ(action.delay, 0.0f);
    EXPECT_EQ(action.offset, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(action.volume, 1.0f);
    EXPECT_FALSE(action.loop);
}

// With no mesh on the entity, its add button gives an empty path, user value 0 and visible on.
TEST(InspectorAdd, MeshButtonGivesAnEmptyVisibleMesh) {
    InspectorEditor ui;
    ui.press({"Mesh"}, "Přidat mesh");
    ASSERT_TRUE(ui.entity().mesh);
    EXPECT_EQ(ui.entity().mesh->path, "");
    EXPECT_EQ(ui.entity().mesh->userValue, 0u);
    EXPECT_TRUE(ui.entity().mesh->visible);
}

// Neither press does anything on an entity without a mesh: no component is added and no undo step
// is left.
TEST(InspectorAdd, CharacterAndVegetationNeedAMesh) {
    InspectorEditor ui;
    ui.press({"Character"}, "Přidat Character komponentu");
    ui.press({"Vegetation"}, "Označit jako vegetaci");
    EXPECT_FALSE(ui.entity().character);
    EXPECT_FALSE(ui.entity().vegetation);
    EXPECT_TRUE(ui.state().undoHistory.undoLabels.empty());
}

// One button press on an entity that has every component (or none): the undo
// label it leaves, "" for none, and the title's changed mark, there in the
// frame of the press whenever the scene is no longer what was saved.
struct UndoCase {
    // The Inspector section whose button is pressed, given as the first element of the press path.
    const char* section;
    const char* button;
    // True for cases that remove or edit: the entity is given every component before the press;
    // false leaves it with only a mesh.
    bool withComponents;
    // Expected single undo label; an empty string means the press must leave the history empty. It
    // is read through c.label[0], so it must never be null.
    const char* label;
};

class InspectorUndo : public testing::TestWithParam<UndoCase> {};

// Compares the scene fingerprint before and after the press, so every case checks both the undo
// label and the unsaved mark.
TEST_P(InspectorUndo, PushesOnlyTheRecordedCommandsAndMarksEveryChange) {
    const UndoCase& c = GetParam();
    InspectorEditor ui;
    Entity& e = ui.entity();
    e.mesh = MeshComponent{"models/rock.obj", 0, true};
    if (c.withComponents) {
        e.terrain = TerrainComponent{};
        e.material = MaterialComponent{};
        e.rigidBody = RigidBodyComponent{};
        e.animation = AnimationComponent{};
        e.replication = ReplicationComponent{};
        e.ai = AiComponent{};
        e.playerStart = PlayerStartComponent{};
        e.audioSource = AudioSourceComponent{};
        e.vegetation = VegetationComponent{};
        e.character = CharacterComponent{};
        e.trigger = TriggerComponent{};
        // One action, so the Trigger section has an action row for the cases that act on actions.
        e.trigger->actions.resize(1);
    }
    ui.editor.frame();
    // Marked saved only after the first frame, so the baseline fingerprint is the state that frame
    // leaves, not the one set up above.
    markSceneSaved(ui.state().sceneChanges, ui.state().scene);
    const std::uint64_t saved = sceneFingerprint(ui.state().scene);
    ui.press({c.section}, c.button);
    // The unsaved flag must equal whether the fingerprint moved: a press that changes nothing
    // leaves it clear, and any change sets it in this same frame.
    EXPECT_EQ(ui.state().sceneChanges.unsaved, sceneFingerprint(ui.state().scene) != saved);
    const auto& labels = ui.state().undoHistory.undoLabels;
    if (c.label[0] == '\0') {
        // gtest streams the message only on failure, which means labels is non-empty, so front()
        // never reads an empty history.
        EXPECT_TRUE(labels.empty()) << labels.front();
    } else {
        // ASSERT so that back() below is never reached on an empty history.
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels.back(), c.label);
    }
}

// Add cases run on a bare mesh entity, and removals and edits run on one that has everything; for
// example "Přidat terén" must leave no undo step while "Přidat Trigger" leaves exactly one
// labelled "Přidat Trigger".
INSTANTIATE_TEST_SUITE_P(
    Commands, InspectorUndo,
    testing::Values(UndoCase{"Terrain", "Přidat terén", false, ""}, UndoCase{"Material", "Add Material", false, ""},
                    UndoCase{"Physics", "Přidat fyziku", false, ""}, UndoCase{"Animation", "Add Animation", false, ""},
                    UndoCase{"Network", "Add Replication", false, ""}, UndoCase{"Ai", "Add AI Component", false, ""},
                    UndoCase{"PlayerStart", "Přidat Player Start", false, ""},
                    UndoCase{"AudioSource", "Přidat Audio Source", false, "Přidat Audio Source"},
                    UndoCase{"Vegetation", "Označit jako vegetaci", false, "Přidat Vegetation"},
                    UndoCase{"Character", "Přidat Character komponentu", false, "Přidat Character"},
                    UndoCase{"Trigger", "Přidat Trigger", false, "Přidat Trigger"},
                    UndoCase{"Mesh", "Odebrat mesh", true, ""},
                    UndoCase{"Terrain", "Undo poslední tah", true, ""},  // no strokes: nothing
                    UndoCase{"Terrain", "Vyčistit sculpt", true, ""},
                    UndoCase{"Material", "Remove Material", true, ""},
                    UndoCase{"Physics", "Remove Rigid Body", true, ""},
                    UndoCase{"Animation", "Remove Animation", true, ""},
                    UndoCase{"Network", "Remove Replication", true, ""},
                    UndoCase{"Ai", "Remove AI Component", true, ""},
                    UndoCase{"PlayerStart", "Položit na terén", true, "Přichytit Player Start"},
                    UndoCase{"PlayerStart", "Odebrat Player Start", true, "Odebrat Player Start"},
                    UndoCase{"AudioSource", "Odebrat Audio Source", true, "Odebrat Audio Source"},
                    UndoCase{"Vegetation", "Odebrat Vegetation", true, "Odebrat Vegetation"},
                    UndoCase{"Trigger", "+ Přidat akci", true, "Přidat Trigger akci"},
                    UndoCase{"Trigger", "Odebrat Trigger", true, "Odebrat Trigger"}));

// Three stamps: the first button drops only the last one (3 to 2), the second clears the rest, and
// each leaves its own label in this order.
TEST(InspectorUndoStrokes, SculptButtonsWithStrokesPushTheirLabels) {
    InspectorEditor ui;
    ui.entity().terrain = TerrainComponent{};
    ui.entity().terrain->stamps.resize(3);
    ui.editor.frame();
    ui.press({"Terrain"}, "Undo poslední tah");
    EXPECT_EQ(ui.entity().terrain->stamps.size(), 2u);
    ui.press({"Terrain"}, "Vyčistit sculpt");
    EXPECT_TRUE(ui.entity().terrain->stamps.empty());
    const auto& labels = ui.state().undoHistory.undoLabels;
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], "Terrain sculpt undo stamp");
    EXPECT_EQ(labels[1], "Vyčistit terrain sculpt");
}

TEST(InspectorTrigger, RemovingTheMiddleActionKeepsTheOthersInOrder) {
    InspectorEditor ui;
    ui.entity().trigger = TriggerComponent{};
    for (const char* name : {"first", "second", "third"}) {
        TriggerAction action;
        action.name = name;
        ui.entity().trigger->actions.push_back(action);
    }
    ui.editor.frame();
    // The 1 in the press path picks the button of the action at index 1, the second of three,
    // named "second" here.
    ui.press({"Trigger", 1}, "Odebrat akci");
    const auto& actions = ui.entity().trigger->actions;
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "first");
    EXPECT_EQ(actions[1].name, "third");
    ASSERT_EQ(ui.state().undoHistory.undoLabels.size(), 1u);
    EXPECT_EQ(ui.state().undoHistory.undoLabels.back(), "Odebrat Trigger akci");
}

TEST(InspectorTrigger, ActionLoopBoxesAreSeparatePerAction) {
    InspectorEditor ui;
    ui.entity().trigger = TriggerComponent{};
    ui.entity().trigger->actions.resize(2);
    ui.editor.frame();
    // The "##action" suffix names the per-action Loop box; pressing the one under index 1 must
    // flip that action only.
    ui.press({"Trigger", 1}, "Loop##action");
    EXPECT_FALSE(ui.entity().trigger->actions[0].loop);
    EXPECT_TRUE(ui.entity().trigger->actions[1].loop);
}

TEST(InspectorLoop, AudioLoopPressFlipsOnlyTheAudioFlag) {
    InspectorEditor ui;
    ui.entity().animation = AnimationComponent{};  // loop on
    ui.entity().audioSource = AudioSourceComponent{};  // loop off
    ui.editor.frame();
    // The AudioSource and Animation sections each have a box labelled just "Loop"; the section in
    // the path picks which one is pressed, and the other flag must stay as it was.
    ui.press({"AudioSource"}, "Loop");
    EXPECT_TRUE(ui.entity().audioSource->loop);
    EXPECT_TRUE(ui.entity().animation->loop);
    ui.press({"Animation"}, "Loop");
    EXPECT_FALSE(ui.entity().animation->loop);
    EXPECT_TRUE(ui.entity().audioSource->loop);
}

// Shows every component at once together with the model editor and the world view, and checks
// across three frames that nothing is left open and no frame fails.
TEST(InspectorFrame, EveryComponentWithModelEditorAndWorldDrawsThreeBalancedFrames) {
    InspectorEditor ui;
    Entity& e = ui.entity();
    e.mesh = MeshComponent{"models/hero.glb", 0, true};
    e.terrain = TerrainComponent{};
    e.terrain->tilesX = 4;  // the streamed-landscape figures
    e.material = MaterialComponent{};
    e.material->textures[0] = "textures/rock.png";
    e.rigidBody = RigidBodyComponent{};
    e.animation = AnimationComponent{};
    e.replication = ReplicationComponent{};
    e.ai = AiComponent{};
    e.playerStart = PlayerStartComponent{};
    e.audioSource = AudioSourceComponent{};
    e.vegetation = VegetationComponent{};
    e.vegetation->harvestable = true;
    e.character = CharacterComponent{};
    e.trigger = TriggerComponent{};
    e.trigger->actions.resize(3);
    // A rigged mesh in the cache shows the weight-paint block too.
    MeshAsset rig;
    rig.bones.resize(2);
    rig.bones[0].name = "root";
    rig.bones[1].name = "spine";
    // The cache key comes from the same mesh path the entity uses, so the Inspector finds this
    // two-bone rig for it.
    ui.state().gpuCache.meshAssets[ui.state().gpuCache.key("models/hero.glb")] = rig;
    // The model editor shows the same mesh asset beside the Inspector.
    ui.state().assets = {AssetEntry{"models/hero.glb", AssetKind::Mesh, 1}};
    ui.state().modelEditorAsset = 0;
    ui.state().modelEditorOpen = true;
    ui.state().showWorld = true;
    // Several frames, because a window left open in one frame would show up as a stack depth above
    // one.
    for (int i = 0; i < 3; ++i) {
        ui.editor.frame();
        EXPECT_EQ(ui.editor.windowStackAfterFrame(), 1);
    }
    const std::string& status = ui.state().statusText;
    // rfind from position 0 is a prefix test: any status that starts with "Frame failed" fails the
    // test and is printed.
    EXPECT_EQ(status.rfind("Frame failed", 0), std::string::npos) << status;
    // A non-zero item id means the weight-paint button was drawn, which shows the rigged-mesh
    // block was reached.
    EXPECT_NE(test::inspectorItem({"Character"}, "Aktivovat WEIGHT PAINT"), 0u);
}

TEST(InspectorFrame, NoSelectionOrAVanishedIdShowsOnlyTheNotice) {
    InspectorEditor ui;
    // Draws one frame of only the Inspector panel and returns the text it showed.
    const auto drawn = [&] { return ui.editor.panelFrame(drawInspectorPanel); };
    EXPECT_TRUE(test::shows(drawn(), "Transformace"));
    // 0 is no selection, and 999 is an id that no entity in the scene has; both must show only the
    // notice.
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{999}}) {
        ui.state().selectedEntityId = id;
        const std::string shown = drawn();
        EXPECT_TRUE(test::shows(shown, "No entity selected")) << shown;
        EXPECT_FALSE(test::shows(shown, "Transformace")) << shown;
    }
}

} // namespace
} // namespace halvek
