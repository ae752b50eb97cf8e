// Play mode at 1/60 s frames without a window: player starts, the player
// controller on flat terrains, Kill Z, every trigger action kind, the audio
// queue on SDL's disk driver, and the scene coming back at stop.
#include "editor/play/PlaySimulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "editor/play/PlayAudio.h"
#include "editor/commands/SceneCommands.h"
#include "editor/play/PlayMode.h"
#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

// One 60 Hz frame. Every timing expectation below counts frames of this length.
constexpr float kDt = 1.0f / 60.0f;

std::string toneClip() { return halvek::test::sourceDir() + "/tests/engine/audio/fixtures/tone_16_2ch_48000.wav"; }

// A flat terrain (no waves) of the given size, its top at `height`.
Entity& addFlatTerrain(Scene& scene, const glm::vec3& centre, float size, const char* name = "Terrain") {
    Entity& terrain = scene.createEntity(name);
    TerrainComponent component;
    component.sizeX = size;
    component.sizeZ = size;
    // Zero amplitude makes the surface flat at the entity's y.
    component.heightAmplitude = 0.0f;
    terrain.terrain = component;
    terrain.transform.position = centre;
    return terrain;
}

Entity& addPlayerStart(Scene& scene, const glm::vec3& position, bool snap, const char* name = "Start") {
    Entity& start = scene.createEntity(name);
    // The third field, 1.68, matches the eye heights expected throughout this file.
    start.playerStart = PlayerStartComponent{true, snap, 1.68f};
    start.transform.position = position;
    return start;
}

// One frame of the simulation phase, in the frame's order.
void playFrame(EditorState& state, const InputState& input = {}) {
    // Escape is handled first, so the stopping frame steps nothing. The simulation runs before the
    // player. The audio queue runs even outside play, which PlayAudioQueueOff relies on.
    if (state.playing && input.escapePressed) stopPlayMode(state);
    if (state.playing) stepPlaySimulation(state, kDt);
    if (state.playing) updatePlayer(state, kDt, input);
    updateAudioQueue(state, kDt, RenderFrame{});
}

std::string sceneText(const Scene& scene) {
    // Uses a fresh temp dir on every call, so no saved files are shared between calls.
    test::TempDir dir;
    saveScene(scene, dir / "scene.fwscene");
    return test::readFile(dir / "scene.fwscene");
}

// --- player starts -------------------------------------------------------------

TEST(PlayModeStart, PlayerStartIsFoundOrMade) {
    struct Case {
        const char* what;
        bool existingSpawn;   // a "PlayerSpawn_1" start is in the scene
        bool existingStart;   // a usable "Start" is in the scene
        std::size_t entities; // after start
        const char* used;     // name of the start in use
    };
    // First case: the terrain plus an inserted PlayerStart makes 2 entities. Second case: a
    // "PlayerSpawn_1" start is not used, so a start is still inserted and the count is 3. Third
    // case: the existing "Start" is used and nothing is added.
    const Case cases[] = {
        {"none: one inserted", false, false, 2, "PlayerStart"},
        {"only a spawn point: an extra start", true, false, 3, "PlayerStart"},
        {"a usable start is used", true, true, 3, "Start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorState state;
        addFlatTerrain(state.scene, glm::vec3(0.0f), 64.0f);
        if (c.existingSpawn) addPlayerStart(state.scene, glm::vec3(1.0f, 0.0f, 1.0f), true, "PlayerSpawn_1");
        if (c.existingStart) addPlayerStart(state.scene, glm::vec3(2.0f, 0.0f, 2.0f), true);
        startPlayMode(state);
        ASSERT_TRUE(state.playing);
        EXPECT_EQ(state.scene.entities().size(), c.entities);
        const Entity* used = state.scene.findEntity(state.playerStartId);
        ASSERT_NE(used, nullptr);
        EXPECT_EQ(used->name, c.used);
        // Only the inserted start is checked for becoming the selection.
        if (std::string(c.used) == "PlayerStart") {
            EXPECT_EQ(state.selectedEntityId, used->id);
        }
        EXPECT_EQ(state.statusText, "PLAY: hráč spuštěn nad terénem z " + used->name + " | ESC ukončí náhled");
        // The flat terrain sits at y = 0, so the eye is at 1.68.
        EXPECT_NEAR(state.playerEye.y, 1.68f, 1e-4f);
    }
}

// The player is set down on the terrain in the played copy only: the start
// as authored stays where it was, in play (Save writes it) and after.
TEST(PlayModeStart, StartOutsideTheTerrainPlaysOnTheFirstTerrainAndStaysWhereItWas) {
    EditorState state;
    // A 20 m terrain centred at (100, 2, 50) spans x from 90 to 110. The start at x = −300 lies
    // outside it, so the player is placed at the terrain centre with the eye at 2 + 1.68 = 3.68.
    addFlatTerrain(state.scene, glm::vec3(100.0f, 2.0f, 50.0f), 20.0f);
    const std::uint64_t start = addPlayerStart(state.scene, glm::vec3(-300.0f, 7.0f, 0.0f), true).id;
    startPlayMode(state);
    EXPECT_EQ(state.scene.findEntity(start)->transform.position, glm::vec3(100.0f, 2.0f, 50.0f));
    ASSERT_TRUE(state.playSnapshot);
    EXPECT_EQ(state.playSnapshot->findEntity(start)->transform.position, glm::vec3(-300.0f, 7.0f, 0.0f));
    EXPECT_EQ(state.playerEye.x, 100.0f);
    EXPECT_NEAR(state.playerEye.y, 3.68f, 1e-5f);
    EXPECT_EQ(state.playerEye.z, 50.0f);
    // Stopping restores the scene from the snapshot, which still holds the authored −300 position.
    stopPlayMode(state);
    EXPECT_EQ(state.scene.findEntity(start)->transform.position, glm::vec3(-300.0f, 7.0f, 0.0f));
    EXPECT_EQ(state.statusText, "Simulation stopped");
}

// --- player controller ---------------------------------------------------------

// Walks from a higher flat terrain (x < 0) onto a lower one (x > 0).
TEST(PlayerController, StepDownSnapsAndHigherLedgesFall) {
    struct Case {
        float ledge;
        bool snapsAtOnce;
    };
    // A 0.30 m drop snaps straight down and a 0.40 m drop falls, so the step-down limit lies
    // between the two.
    for (const Case c : {Case{0.30f, true}, Case{0.40f, false}}) {
        SCOPED_TRACE(c.ledge);
        EditorState state;
        addFlatTerrain(state.scene, glm::vec3(-10.0f, c.ledge, 0.0f), 20.0f, "High");
        addFlatTerrain(state.scene, glm::vec3(10.0f, 0.0f, 0.0f), 20.0f, "Low");
        Entity& start = addPlayerStart(state.scene, glm::vec3(-0.05f, 0.0f, 0.0f), true);
        start.transform.rotationDegrees.y = 90.0f;  // facing +X, towards the lower terrain
        startPlayMode(state);
        InputState walk;
        walk.keyW = true;
        // Starting at x = −0.05, one frame at 5 m/s moves 0.083 m, which ends at about x = 0.033,
        // past the edge.
        playFrame(state, walk);  // 5 m/s x 1/60 s: over the edge
        ASSERT_GT(state.playerFeet.x, 0.0f);
        if (c.snapsAtOnce) {
            EXPECT_TRUE(state.playerGrounded);
            EXPECT_FLOAT_EQ(state.playerFeet.y, 0.0f);
            EXPECT_NEAR(state.playerEye.y, 1.68f, 1e-5f);
        } else {
            EXPECT_FALSE(state.playerGrounded);
            // Velocity is updated before position. After one frame, v = −g·dt and y = ledge −
            // g·dt².
            EXPECT_NEAR(state.playerVerticalSpeed, -9.81f * kDt, 1e-5f);
            EXPECT_NEAR(state.playerFeet.y, c.ledge - 9.81f * kDt * kDt, 1e-5f);
            int frames = 1;
            while (!state.playerGrounded && frames < 60) {
                playFrame(state);
                ++frames;
            }
            EXPECT_TRUE(state.playerGrounded);
            EXPECT_FLOAT_EQ(state.playerFeet.y, 0.0f);
            // 0.4 m at 9.81 m/s² takes about 0.29 s.
            EXPECT_NEAR(frames * kDt, std::sqrt(2.0f * c.ledge / 9.81f), 2.0f * kDt);
        }
    }
}

TEST(PlayerController, JumpRisesAboutOnePointFiveMetresAndLands) {
    EditorState state;
    addFlatTerrain(state.scene, glm::vec3(0.0f), 64.0f);
    addPlayerStart(state.scene, glm::vec3(0.0f), true);
    startPlayMode(state);
    InputState jump;
    jump.jumpPressed = true;
    playFrame(state, jump);
    EXPECT_FALSE(state.playerGrounded);
    float apex = state.playerFeet.y;
    int frames = 1;
    while (!state.playerGrounded && frames < 200) {
        playFrame(state);
        apex = std::max(apex, state.playerFeet.y);
        ++frames;
    }
    EXPECT_TRUE(state.playerGrounded);
    // A 5.5 m/s take-off reaches v² / 2g = 30.25 / 19.62 ≈ 1.5418 m. The stepped integration must
    // not exceed that value.
    EXPECT_NEAR(apex, 5.5f * 5.5f / (2.0f * 9.81f), 0.06f);
    EXPECT_LT(apex, 1.542f);
    EXPECT_FLOAT_EQ(state.playerFeet.y, 0.0f);
    // Air time is 2v / g ≈ 1.12 s, about 67 frames, within ±3 frames.
    EXPECT_NEAR(frames * kDt, 2.0f * 5.5f / 9.81f, 3.0f * kDt);
}

TEST(PlayerController, LookAndWalkDirections) {
    EditorState state;
    addFlatTerrain(state.scene, glm::vec3(0.0f), 64.0f);
    addPlayerStart(state.scene, glm::vec3(0.0f), true);
    startPlayMode(state);
    InputState input;
    input.lookDeltaY = -10000.0f;  // far up: pitch stops at the limit
    playFrame(state, input);
    // The same 1.45 pitch limit as the fly camera.
    EXPECT_FLOAT_EQ(state.playerPitch, 1.45f);
    EXPECT_FLOAT_EQ(state.playerYaw, 0.0f);

    InputState left;  // yaw 0 looks along +Z; A steps to the left, +X
    left.keyA = true;
    left.keyShift = true;
    playFrame(state, left);
    // Shift walks at 9 m/s, 1.8 times the 5 m/s walk, so one frame moves 0.15 m.
    EXPECT_NEAR(state.playerFeet.x, 9.0f * kDt, 1e-5f);
    EXPECT_NEAR(state.playerFeet.z, 0.0f, 1e-6f);
}

TEST(PlayerController, KillZRespawnsOrHolds) {
    struct Case {
        const char* what;
        bool respawn;
        bool removeStart;  // no usable player start left when falling
        bool heldAtKillZ;
    };
    const Case cases[] = {
        {"respawn on", true, false, false},
        {"respawn off", false, false, true},
        {"respawn on, start gone", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorState state;
        state.scene.world.killZ = -5.0f;
        // There is no terrain, so the fall toward y = −5 begins at once. A status starting with
        // "Hráč" marks the Kill Z crossing.
        state.scene.world.respawnBelowKillZ = c.respawn;
        // No terrain under the start: the player falls from the first frame.
        const std::uint64_t start = addPlayerStart(state.scene, glm::vec3(3.0f, 0.0f, 4.0f), true).id;
        startPlayMode(state);
        if (c.removeStart) state.scene.removeEntity(start);
        bool crossed = false;
        // A 5 m free fall takes about 1 s, roughly 61 frames, so 120 frames is enough.
        for (int i = 0; i < 120 && !crossed; ++i) {
            playFrame(state);
            crossed = state.statusText.starts_with("Hráč");
        }
        ASSERT_TRUE(crossed);
        if (c.heldAtKillZ) {
            EXPECT_EQ(state.statusText, "Hráč dosáhl Kill Z. Respawn je vypnutý.");
            // Thirty more frames check that the player stays pinned at Kill Z and that the message
            // stays the same.
            for (int i = 0; i < 30; ++i) playFrame(state);
            EXPECT_FLOAT_EQ(state.playerFeet.y, -5.0f);
            EXPECT_FALSE(state.playerGrounded);
            EXPECT_EQ(state.statusText, "Hráč dosáhl Kill Z. Respawn je vypnutý.");
        } else {
            EXPECT_EQ(state.statusText, "Hráč respawnován na Start");
            // Respawn puts the feet back at the start. The start stands over no terrain, so it
            // stays at y = 0.
            EXPECT_EQ(state.playerFeet, glm::vec3(3.0f, 0.0f, 4.0f));
            EXPECT_EQ(state.playerEye, glm::vec3(3.0f, 1.68f, 4.0f));
        }
    }
}

// --- triggers ------------------------------------------------------------------

struct TriggerScene {
    EditorState state;
    std::uint64_t trigger = 0;
    std::uint64_t other = 0;  // a target entity with a sound source
    std::uint64_t start = 0;

    // Creates a start at the origin, the sphere trigger "Gate" with radius 3 at (0, 1, 0), and
    // "Bell" at (5, 0, 0), then starts play. The player therefore begins inside Gate. Bell's audio
    // fields all differ from the defaults, so a copied request can be checked field by field.
    // Creation order gives ids 1, 2 and 3.
    explicit TriggerScene(const std::vector<TriggerAction>& actions) {
        Scene& scene = state.scene;
        start = addPlayerStart(scene, glm::vec3(0.0f), false).id;
        Entity& t = scene.createEntity("Gate");
        t.transform.position = glm::vec3(0.0f, 1.0f, 0.0f);
        TriggerComponent component;
        component.shape = TriggerShape::Sphere;
        component.radius = 3.0f;
        component.actions = actions;
        t.trigger = component;
        trigger = t.id;
        Entity& o = scene.createEntity("Bell");
        o.transform.position = glm::vec3(5.0f, 0.0f, 0.0f);
        AudioSourceComponent source;
        source.clip = "bell.wav";
        source.startDelay = 0.5f;
        source.fadeIn = 0.25f;
        source.pitch = 1.5f;
        source.loop = true;
        source.spatial = false;
        source.minDistance = 2.0f;
        source.maxDistance = 30.0f;
        o.audioSource = source;
        other = o.id;
        startPlayMode(state);
    }
    // The frame the player (standing inside) enters the trigger.
    void enter() { playFrame(state); }
};

// Every action gets the offset (0, 0, 2), so spawns land 2 m along +Z from their anchor.
TriggerAction action(TriggerActionKind kind, std::uint64_t target = 0, std::string asset = {}, std::string name = {}) {
    TriggerAction a;
    a.kind = kind;
    a.targetEntityId = target;
    a.asset = std::move(asset);
    a.name = std::move(name);
    a.offset = glm::vec3(0.0f, 0.0f, 2.0f);
    return a;
}

// Linear search that returns the first entity with the name, or null.
const Entity* byName(const Scene& scene, const std::string& name) {
    for (const Entity& e : scene.entities()) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

TEST(PlayTriggers, SpawnEntityKinds) {
    test::TempDir dir;
    Entity prefabSource{};
    prefabSource.name = "Crate";
    prefabSource.mesh = MeshComponent{"assets/crate.obj", 0, true};
    savePrefab(prefabSource, dir / "crate.fwprefab");

    struct Case {
        const char* what;
        std::string asset;
        std::string name;
        const char* expectedName;
        bool mesh;
        bool sound;
        const char* status;
    };
    // Names come from the file stem, and a model extension is matched case-insensitively. A .wav
    // spawns an autoplay audio source. A prefab brings its saved components and can be renamed. A
    // bare prefab name is resolved below engineRoot. A missing prefab still spawns an entity named
    // after its stem and reports the error.
    const Case cases[] = {
        {"plain", "", "", "Triggered Entity", false, false, "Trigger: spawn Triggered Entity"},
        {"named", "", "Bird", "Bird", false, false, "Trigger: spawn Bird"},
        {"model, extension in capitals", "models/rock.GLB", "", "rock", true, false, "Trigger: spawn rock"},
        {"sound", "sfx/hum.wav", "", "hum", false, true, "Trigger: spawn hum"},
        {"other file", "notes.txt", "", "notes", false, false, "Trigger: spawn notes"},
        {"prefab", (dir / "crate.fwprefab").string(), "", "Crate", true, false, "Trigger: spawn Crate"},
        {"prefab renamed", (dir / "crate.fwprefab").string(), "Box", "Box", true, false, "Trigger: spawn Box"},
        {"prefab below the engine root", "crate.fwprefab", "", "Crate", true, false, "Trigger: spawn Crate"},
        {"missing prefab", (dir / "gone.fwprefab").string(), "", "gone", false, false,
         "Trigger spawn prefab: Cannot open scene: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriggerScene play({action(TriggerActionKind::SpawnEntity, 0, c.asset, c.name)});
        // Relative prefab paths must resolve against this root for the below-the-engine-root case.
        play.state.engineRoot = dir.path();  // not the working folder
        const std::size_t before = play.state.scene.entities().size();
        play.enter();
        ASSERT_EQ(play.state.scene.entities().size(), before + 1);
        const Entity& spawned = play.state.scene.entities().back();
        EXPECT_EQ(spawned.name, c.expectedName);
        // The trigger at (0, 1, 0) plus the (0, 0, 2) offset.
        EXPECT_EQ(spawned.transform.position, glm::vec3(0.0f, 1.0f, 2.0f));  // trigger + offset
        EXPECT_EQ(spawned.mesh.has_value(), c.mesh);
        // A model spawn gets a material, while a prefab gets only what was saved in it, here a
        // mesh.
        EXPECT_EQ(spawned.material.has_value(), c.mesh && c.asset.find("fwprefab") == std::string::npos);
        ASSERT_EQ(spawned.audioSource.has_value(), c.sound);
        if (c.sound) {
            EXPECT_EQ(spawned.audioSource->clip, c.asset);
            EXPECT_TRUE(spawned.audioSource->autoPlay);
        }
        EXPECT_TRUE(play.state.statusText.starts_with(c.status)) << play.state.statusText;
        EXPECT_TRUE(play.state.pendingAudio.empty()) << "a spawned sound waits for the next start of play";
    }
}

TEST(PlayTriggers, SpawnAndDestroyWhileTheListMoves) {
    // Many spawns grow the list (moving it), the trigger destroys itself, and
    // the spawn after that is placed at the player's feet.
    std::vector<TriggerAction> actions;
    for (int i = 0; i < 40; ++i) actions.push_back(action(TriggerActionKind::SpawnEntity, 0, "", "Copy"));
    // With the trigger destroyed, the following spawn anchors at the player's feet instead: the
    // eye at (0.5, 1.68, 0) gives feet at (0.5, 0, 0), plus the offset.
    actions.push_back(action(TriggerActionKind::DestroyEntity, 2));  // the trigger, id 2
    actions.push_back(action(TriggerActionKind::SpawnEntity, 0, "", "After"));
    TriggerScene play(actions);
    ASSERT_EQ(play.trigger, 2u);
    play.state.playerEye = glm::vec3(0.5f, 1.68f, 0.0f);
    play.enter();
    EXPECT_EQ(play.state.scene.findEntity(play.trigger), nullptr);
    const Entity* after = byName(play.state.scene, "After");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->transform.position, glm::vec3(0.5f, 0.0f, 2.0f));
    // Start, trigger and Bell make 3 entities; minus the trigger plus 41 spawns gives 43.
    EXPECT_EQ(play.state.scene.entities().size(), 2u + 40u + 1u);
    EXPECT_EQ(play.state.statusText, "Trigger: spawn After");
}

TEST(PlayTriggers, EveryOtherActionKind) {
    struct Case {
        const char* what;
        TriggerActionKind kind;
        bool targetOther;  // else target 0
        std::string asset;
        const char* status;  // null: unchanged
    };
    const Case cases[] = {
        {"destroy", TriggerActionKind::DestroyEntity, true, "", "Trigger: entity destroyed"},
        {"destroy without target", TriggerActionKind::DestroyEntity, false, "", nullptr},
        {"play the target's sound", TriggerActionKind::PlayAudio, true, "", "Trigger: audio queued"},
        {"play an asset", TriggerActionKind::PlayAudio, false, "ding.wav", "Trigger: audio queued"},
        {"play nothing", TriggerActionKind::PlayAudio, false, "", "Trigger: audio queued"},
        {"stop the target's sound", TriggerActionKind::StopAudio, true, "", "Trigger: audio stopped"},
        {"stop the trigger's sound", TriggerActionKind::StopAudio, false, "", "Trigger: audio stopped"},
        {"disable", TriggerActionKind::DisableEntity, true, "", nullptr},
        {"enable", TriggerActionKind::EnableEntity, true, "", nullptr},
        {"respawn", TriggerActionKind::RespawnPlayer, false, "", "Hráč respawnován na Start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriggerScene play({action(c.kind, 0, c.asset)});
        EditorState& state = play.state;
        state.scene.findEntity(play.trigger)->trigger->actions[0].targetEntityId = c.targetOther ? play.other : 0;
        if (c.kind == TriggerActionKind::EnableEntity) state.scene.findEntity(play.other)->enabled = false;
        // Sounds of both entities already queued.
        queueAudioRequest(state.pendingAudio, play.other, "a.wav", 9, 0, 1, 1, false, true, {}, 1, 24);
        queueAudioRequest(state.pendingAudio, play.trigger, "b.wav", 9, 0, 1, 1, false, true, {}, 1, 24);
        // Inside Gate's 3 m sphere around (0, 1, 0).
        state.playerEye = glm::vec3(1.0f, 1.68f, 0.0f);
        const std::string statusBefore = state.statusText;
        play.enter();
        EXPECT_EQ(state.statusText, c.status != nullptr ? c.status : statusBefore);
        const Entity* other = state.scene.findEntity(play.other);
        auto queuedFor = [&](std::uint64_t id) {
            return std::count_if(state.pendingAudio.begin(), state.pendingAudio.end(),
                                 [id](const PendingAudioRequest& r) { return r.entityId == id; });
        };
        switch (c.kind) {
            case TriggerActionKind::DestroyEntity:
                EXPECT_EQ(other == nullptr, c.targetOther);
                // Destroying Bell also removes its queued sound. With no target, nothing is
                // destroyed and the status stays the same.
                EXPECT_EQ(queuedFor(play.other), c.targetOther ? 0 : 1);
                break;
            case TriggerActionKind::PlayAudio: {
                // A third request is added only when there is a target or an asset. "Play nothing"
                // still reports a queued sound but adds none.
                ASSERT_EQ(state.pendingAudio.size(), c.targetOther || !c.asset.empty() ? 3u : 2u);
                if (state.pendingAudio.size() == 2u) break;
                const PendingAudioRequest& r = state.pendingAudio.back();
                if (c.targetOther) {
                    EXPECT_EQ(r.entityId, play.other);
                    EXPECT_EQ(r.clip, "bell.wav");
                    EXPECT_FLOAT_EQ(r.delay, 0.5f);
                    EXPECT_FLOAT_EQ(r.fadeIn, 0.25f);
                    EXPECT_FLOAT_EQ(r.pitch, 1.5f);
                    EXPECT_TRUE(r.loop);
                    EXPECT_FALSE(r.spatial);
                    // Bell's (5, 0, 0) plus the action offset, with every audio field copied from
                    // Bell's source. In the asset case, Gate's (0, 1, 0) plus the offset is used,
                    // with the request defaults.
                    EXPECT_EQ(r.position, glm::vec3(5.0f, 0.0f, 2.0f));
                    EXPECT_FLOAT_EQ(r.minDistance, 2.0f);
                    EXPECT_FLOAT_EQ(r.maxDistance, 30.0f);
                } else {
                    EXPECT_EQ(r.entityId, play.trigger);
                    EXPECT_EQ(r.clip, "ding.wav");
                    EXPECT_FLOAT_EQ(r.delay, 0.0f);
                    EXPECT_FLOAT_EQ(r.pitch, 1.0f);
                    EXPECT_FALSE(r.loop);
                    EXPECT_TRUE(r.spatial);
                    EXPECT_EQ(r.position, glm::vec3(0.0f, 1.0f, 2.0f));
                    EXPECT_FLOAT_EQ(r.maxDistance, 24.0f);
                }
                break;
            }
            case TriggerActionKind::StopAudio:
                // Without a target, StopAudio removes the trigger's own queued sound instead of
                // Bell's.
                EXPECT_EQ(queuedFor(play.other), c.targetOther ? 0 : 1);
                EXPECT_EQ(queuedFor(play.trigger), c.targetOther ? 1 : 0);
                break;
            case TriggerActionKind::DisableEntity: EXPECT_FALSE(other->enabled); break;
            case TriggerActionKind::EnableEntity: EXPECT_TRUE(other->enabled); break;
            case TriggerActionKind::RespawnPlayer:
                // Back at the start (origin) with the 1.68 m eye.
                EXPECT_EQ(state.playerEye, glm::vec3(0.0f, 1.68f, 0.0f));
                break;
            default: break;
        }
    }
}

TEST(PlayTriggers, FireAndCancelOtherTriggers) {
    // "Gate" fires or cancels "Bell"'s manual trigger, whose action spawns
    // "Rung" after 0.1 s.
    for (const TriggerActionKind kind : {TriggerActionKind::FireTrigger, TriggerActionKind::CancelTrigger}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TriggerScene play({action(kind)});
        EditorState& state = play.state;
        state.scene.findEntity(play.trigger)->trigger->actions[0].targetEntityId = play.other;
        TriggerComponent manual;
        manual.event = TriggerEvent::Manual;
        manual.actions = {action(TriggerActionKind::SpawnEntity, 0, "", "Rung")};
        manual.actions[0].delay = 0.1f;
        state.scene.findEntity(play.other)->trigger = manual;
        // Bell's trigger is active beforehand, so CancelTrigger has something to cancel.
        if (kind == TriggerActionKind::CancelTrigger) state.triggers.activate(state.scene, play.other, 7);
        play.enter();
        // 12 frames are 0.2 s, past Rung's 0.1 s delay, so a fired action has had time to spawn.
        for (int i = 0; i < 12; ++i) playFrame(state);
        EXPECT_EQ(byName(state.scene, "Rung") != nullptr, kind == TriggerActionKind::FireTrigger);
    }
}

// "Gate" fires "Bell", whose manual trigger with no cooldown fires itself
// twice: it fires once a frame, so its queue stays at its two actions while
// play runs on.
TEST(PlayTriggers, ATriggerFiringItselfKeepsItsQueue) {
    TriggerScene play({action(TriggerActionKind::FireTrigger)});
    EditorState& state = play.state;
    state.scene.findEntity(play.trigger)->trigger->actions[0].targetEntityId = play.other;
    TriggerComponent manual;
    manual.event = TriggerEvent::Manual;
    manual.actions = {action(TriggerActionKind::FireTrigger, play.other),
                      action(TriggerActionKind::FireTrigger, play.other)};
    state.scene.findEntity(play.other)->trigger = manual;
    play.enter();
    // Over 600 frames (10 s), the pending list must stay at exactly two entries every frame and
    // never grow.
    for (int frame = 0; frame < 600; ++frame) {
        playFrame(state);
        ASSERT_EQ(state.triggers.pending().size(), 2u) << "frame " << frame;
    }
}

// --- audio queue ---------------------------------------------------------------

class PlayAudioQueue : public testing::Test {
protected:
    void SetUp() override {
        // SDL's disk driver writes the mixed output to a file in the temp dir, so init succeeds
        // without a sound device.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
        state_.audioReady = state_.audio.init();
        ASSERT_TRUE(state_.audioReady);
    }
    void TearDown() override {
        state_.audio.shutdown();
        // Unset after shutdown so later tests do not inherit the disk driver.
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    test::TempDir dir_;
    EditorState state_;
};

TEST_F(PlayAudioQueue, FadeInReachesItsVolumeAndLeaves) {
    // A looping request for entity 5 with a 2 s fade-in. The fade finishes after 120 frames, and
    // then the request leaves the queue.
    queueAudioRequest(state_.pendingAudio, 5, toneClip(), 0.0f, 2.0f, 0.8f, 1.0f, true, true, {}, 1, 24);
    playFrame(state_);
    ASSERT_EQ(state_.pendingAudio.size(), 1u);
    const PendingAudioRequest& r = state_.pendingAudio.front();
    EXPECT_TRUE(r.started);
    EXPECT_NE(r.voiceId, 0u);
    EXPECT_EQ(state_.activeVoices.at(5), r.voiceId);
    EXPECT_FLOAT_EQ(r.fadeElapsed, kDt) << "the first fade step runs in the starting frame";
    int frames = 1;
    while (!state_.pendingAudio.empty() && frames < 200) {
        playFrame(state_);
        ++frames;
    }
    // A tolerance of ±1 frame for the summed kDt steps.
    EXPECT_NEAR(frames, 120, 1);
    // The voice stays mapped to entity 5 after its request is gone.
    EXPECT_EQ(state_.activeVoices.count(5), 1u) << "the voice plays on";
}

TEST_F(PlayAudioQueue, DelaysFailuresAndReplacedVoices) {
    // A 0.1 s delay is 6 frames. The missing clip fails to load on the first frame and is dropped,
    // while entity 5 waits.
    queueAudioRequest(state_.pendingAudio, 5, toneClip(), 0.1f, 0.0f, 1.0f, 1.0f, true, true, {}, 1, 24);
    queueAudioRequest(state_.pendingAudio, 6, (dir_ / "missing.wav").string(), 0.0f, 0.0f, 1.0f, 1, false, true, {},
                      1, 24);
    playFrame(state_);
    ASSERT_EQ(state_.pendingAudio.size(), 1u) << "a clip that does not load is dropped";
    EXPECT_EQ(state_.pendingAudio.front().entityId, 5u);
    EXPECT_FALSE(state_.pendingAudio.front().started);
    for (int i = 0; i < 6; ++i) playFrame(state_);
    EXPECT_TRUE(state_.pendingAudio.empty()) << "no fade-in: gone once started";
    const std::uint32_t first = state_.activeVoices.at(5);

    // A second request for the same entity replaces its voice with a new voice id.
    queueAudioRequest(state_.pendingAudio, 5, toneClip(), 0.0f, 0.0f, 1.0f, 1.0f, true, true, {}, 1, 24);
    playFrame(state_);
    EXPECT_NE(state_.activeVoices.at(5), first);
    // stopAudioInstance removes the entity's voice mapping.
    stopAudioInstance(state_, 5);
    EXPECT_EQ(state_.activeVoices.count(5), 0u);
}

// Clips named relative to the engine root load whatever the working folder;
// every spelling of one file is one clip.
TEST_F(PlayAudioQueue, ClipsAreFoundBelowTheEngineRoot) {
    state_.engineRoot = dir_.path();
    std::filesystem::create_directories(dir_ / "assets" / "audio");
    std::filesystem::copy_file(toneClip(), dir_ / "assets" / "audio" / "tone.wav");
    const std::uint32_t clip = loadAudioClipCached(state_, "assets/audio/tone.wav");
    EXPECT_NE(clip, 0u);
    // A dotted relative path and an absolute path to the same file hit the same cache entry.
    EXPECT_EQ(loadAudioClipCached(state_, "./assets/audio/../audio/tone.wav"), clip);
    EXPECT_EQ(loadAudioClipCached(state_, (dir_ / "assets" / "audio" / "tone.wav").string()), clip);
    EXPECT_EQ(state_.audioClipCache.size(), 1u);

    queueAudioRequest(state_.pendingAudio, 5, "assets/audio/tone.wav", 0.0f, 0.0f, 1.0f, 1.0f, false, true, {}, 1, 24);
    playFrame(state_);
    EXPECT_TRUE(state_.pendingAudio.empty());
    EXPECT_EQ(state_.activeVoices.count(5), 1u);
}

TEST(PlayAudioQueueOff, NothingRunsWithoutAudio) {
    EditorState state;
    queueAudioRequest(state.pendingAudio, 5, toneClip(), 0.0f, 0.0f, 1.0f, 1.0f, false, true, {}, 1, 24);
    // audio.init was never called here, so the request stays queued and unstarted.
    playFrame(state);
    EXPECT_EQ(state.pendingAudio.size(), 1u);
    EXPECT_FALSE(state.pendingAudio.front().started);
}

TEST_F(PlayAudioQueue, AutoPlaySourcesQueueAtStartAndStopClearsThem) {
    Entity& bell = state_.scene.createEntity("Bell");
    AudioSourceComponent source;
    source.clip = toneClip();
    source.startDelay = 1.0f;
    bell.audioSource = source;
    const std::uint64_t bellId = bell.id;
    // "Off" has the same source but is disabled, so only Bell's source is queued at start.
    Entity& off = state_.scene.createEntity("Off");
    off.audioSource = source;
    off.enabled = false;
    startPlayMode(state_);
    ASSERT_EQ(state_.pendingAudio.size(), 1u);
    EXPECT_EQ(state_.pendingAudio.front().entityId, bellId);
    // Stopping clears the delayed request that never started.
    stopPlayMode(state_);
    EXPECT_TRUE(state_.pendingAudio.empty());
}

// --- stop ----------------------------------------------------------------------

// Whatever play does, the scene after it is the one before it, also the
// player start it set down on the ground (it stood a little above) and the
// changed mark, which play never sets.
TEST(PlayModeStop, RestoresTheAuthoredScene) {
    EditorState state;
    addFlatTerrain(state.scene, glm::vec3(0.0f), 64.0f);
    // The start is 0.71 m above the terrain and is set down to 0 during play. Gate spawns an
    // entity and disables the ball, so play really changes the scene.
    const std::uint64_t start = addPlayerStart(state.scene, glm::vec3(0.0f, 0.71f, 0.0f), true).id;
    Entity& ball = state.scene.createEntity("Ball");
    ball.transform.position = glm::vec3(0.0f, 10.0f, 8.0f);
    RigidBodyComponent body;
    body.bodyType = RigidBodyType::Dynamic;
    ball.rigidBody = body;
    Entity& gate = state.scene.createEntity("Gate");
    TriggerComponent trigger;
    trigger.radius = 5.0f;
    trigger.shape = TriggerShape::Sphere;
    trigger.actions = {action(TriggerActionKind::SpawnEntity), action(TriggerActionKind::DisableEntity, ball.id)};
    gate.trigger = trigger;
    const std::string authored = sceneText(state.scene);
    // Marked as saved here, so the unsaved checks after stop are meaningful.
    markSceneSaved(state.sceneChanges, state.scene);

    startPlayMode(state);
    EXPECT_EQ(state.scene.findEntity(start)->transform.position.y, 0.0f);
    // During play, authoredScene returns the snapshot, whose text still equals the authored text.
    EXPECT_EQ(sceneText(authoredScene(state)), authored);
    for (int i = 0; i < 30; ++i) playFrame(state);
    // Thirty frames of spawning, disabling and physics make the live scene differ.
    EXPECT_NE(sceneText(state.scene), authored);
    InputState escape;
    escape.escapePressed = true;
    // playFrame handles Escape before stepping, so this frame only stops play.
    playFrame(state, escape);
    EXPECT_FALSE(state.playing);
    EXPECT_FALSE(state.playSnapshot.has_value());
    EXPECT_EQ(state.playerStartId, 0u);
    EXPECT_EQ(sceneText(state.scene), authored);
    EXPECT_FALSE(state.sceneChanges.unsaved);
    EXPECT_FALSE(sceneHasUnsavedChanges(state.sceneChanges, state.scene));
}

} // namespace
} // namespace halvek
