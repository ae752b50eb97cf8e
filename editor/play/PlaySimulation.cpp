// The play-mode simulation of one frame: physics and animation steps, the
// first-person player with Kill Z, trigger actions, and the audio queue.
#include "editor/play/PlaySimulation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "editor/play/PlayAudio.h"
#include "editor/play/PlayMode.h"
#include "editor/services/AssetPath.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

namespace {
// The look rate is in radians per unit of mouse delta. The pitch limit of 1.45 rad is about 83°,
// which keeps the view short of straight up or down.
constexpr float kLookRate = 0.0032f;
constexpr float kPitchLimit = 1.45f;
constexpr float kWalkSpeed = 5.0f;
constexpr float kSprintSpeed = 9.0f;
constexpr float kJumpSpeed = 5.5f;
constexpr float kGravity = 9.81f;
// The largest drop to lower ground over which a grounded player is pulled down and stays grounded
// instead of falling.
constexpr float kStepDown = 0.35f;
constexpr float kDefaultEyeHeight = 1.68f;
// The most fixed physics steps the simulation may take in one frame.
constexpr std::uint32_t kMaxPhysicsSteps = 8;
// The only actor the triggers see in play mode is the player, under this id.
constexpr std::uint64_t kPreviewActorId = 1;

// Lowercases the extension so model and sound files match regardless of case, for example
// "Crate.GLB" gives ".glb".
std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Kind 0: a prefab, a mesh or sound entity named after its asset, or a plain one.
void spawnEntity(EditorState& state, const FiredTriggerAction& action, const glm::vec3& base) {
    const std::filesystem::path asset(action.asset);
    std::optional<std::uint64_t> spawnedId;
    bool prefabFailed = false;
    // Only an exact ".fwprefab" extension is tried as a prefab. Its path is resolved below the
    // engine root, and any exception is reported instead of stopping the frame.
    if (!action.asset.empty() && asset.extension() == ".fwprefab") {
        try {
            const std::filesystem::path prefab = resolveAssetPath(state.engineRoot, action.asset);
            spawnedId = instantiatePrefab(state.scene, prefab, action.name).id;
        } catch (const std::exception& e) {
            state.statusText = std::string("Trigger spawn prefab: ") + e.what();
            prefabFailed = true;
        }
    }
    // Runs when there was no prefab or it failed. The name comes from the action, else the asset's
    // stem, else "Triggered Entity". For example, the asset "props/Crate.glb" with no name gives
    // an entity "Crate" with a mesh.
    if (!spawnedId) {
        std::string name = action.name;
        if (name.empty()) name = action.asset.empty() ? "Triggered Entity" : asset.stem().string();
        Entity& entity = state.scene.createEntity(name);
        if (!action.asset.empty()) {
            const std::string ext = lowerExtension(asset);
            if (ext == ".gltf" || ext == ".glb" || ext == ".fbx" || ext == ".obj") {
                entity.mesh = MeshComponent{action.asset, 0, true};
                entity.material = MaterialComponent{};
            } else if (ext == ".wav") {
                AudioSourceComponent source;
                source.clip = action.asset;
                entity.audioSource = source;
            }
        }
        spawnedId = entity.id;
    }
    // Looked up again: the list may have moved while the entity was made.
    Entity* spawned = state.scene.findEntity(*spawnedId);
    if (spawned == nullptr) return;
    // The base is the trigger entity's position, or the player's feet when that entity is gone.
    spawned->transform.position = base + action.offset;
    // A failed prefab keeps its message on the status line; the plain entity
    // that replaces it is still placed.
    if (!prefabFailed) state.statusText = "Trigger: spawn " + spawned->name;
}

// Kind 2: queues the target's sound, or the action's own clip.
void queueTriggerAudio(EditorState& state, const FiredTriggerAction& action, const glm::vec3& base) {
    // With a target, its id, its position and its audio source's settings are used. Without one,
    // the trigger entity's id is used with default settings that match the request's defaults. The
    // clip is the action's asset, else the source's clip. An empty clip queues nothing, yet the
    // status still reads "queued". The volume always comes from the action, and the sound loops if
    // either the action or the source asks for it.
    const Entity* target = action.targetEntityId != 0 ? state.scene.findEntity(action.targetEntityId) : nullptr;
    const AudioSourceComponent* source = target != nullptr && target->audioSource ? &*target->audioSource : nullptr;
    const std::uint64_t entityId = target != nullptr ? target->id : action.sourceEntityId;
    const std::string clip = !action.asset.empty() ? action.asset : source != nullptr ? source->clip : std::string();
    const glm::vec3 position = (target != nullptr ? target->transform.position : base) + action.offset;
    queueAudioRequest(state.pendingAudio, entityId, clip, source != nullptr ? source->startDelay : 0.0f,
                      source != nullptr ? source->fadeIn : 0.0f, action.volume, source != nullptr ? source->pitch : 1.0f,
                      action.loop || (source != nullptr && source->loop), source != nullptr ? source->spatial : true,
                      position, source != nullptr ? source->minDistance : 1.0f,
                      source != nullptr ? source->maxDistance : 24.0f);
    state.statusText = "Trigger: audio queued";
}

void setEnabled(EditorState& state, std::uint64_t id, bool enabled) {
    // A missing id is ignored.
    if (Entity* entity = state.scene.findEntity(id)) entity->enabled = enabled;
}

// One due action. Entities are looked up by id here, never kept across
// actions: spawning and destroying change the entity list.
void runTriggerAction(EditorState& state, const FiredTriggerAction& action) {
    const Entity* source = state.scene.findEntity(action.sourceEntityId);
    // The base is the trigger entity's position, or the player's feet when that entity is gone.
    const glm::vec3 base = source != nullptr ? source->transform.position : state.playerFeet;
    const std::uint64_t target = action.targetEntityId;
    switch (action.kind) {
        case TriggerActionKind::SpawnEntity: spawnEntity(state, action, base); break;
        case TriggerActionKind::DestroyEntity:
            if (target != 0) {
                // The sound is stopped before the entity goes, so its voice and queued requests do
                // not outlive it.
                stopAudioInstance(state, target);
                state.scene.removeEntity(target);
                state.statusText = "Trigger: entity destroyed";
            }
            break;
        case TriggerActionKind::PlayAudio: queueTriggerAudio(state, action, base); break;
        case TriggerActionKind::StopAudio:
            // Without a target, the trigger's own entity is silenced.
            stopAudioInstance(state, target != 0 ? target : action.sourceEntityId);
            state.statusText = "Trigger: audio stopped";
            break;
        case TriggerActionKind::EnableEntity: setEnabled(state, target, true); break;
        case TriggerActionKind::DisableEntity: setEnabled(state, target, false); break;
        case TriggerActionKind::FireTrigger:
            // The firing actor is passed on, so the chained trigger sees the same player.
            if (target != 0) state.triggers.activate(state.scene, target, action.actorId);
            break;
        case TriggerActionKind::CancelTrigger:
            if (target != 0) state.triggers.clearEntity(target, true);
            break;
        case TriggerActionKind::RespawnPlayer: respawnPlayer(state); break;
    }
}

void holdAtKillZ(EditorState& state) {
    // The player is pinned at Kill Z, not grounded and with no vertical speed. Gravity pulls it
    // below again on the next frame, and it is held here again.
    state.playerFeet.y = state.scene.world.killZ;
    state.playerVerticalSpeed = 0.0f;
    state.playerGrounded = false;
    state.statusText = "Hráč dosáhl Kill Z. Respawn je vypnutý.";
}
} // namespace

void stepPlaySimulation(EditorState& state, float dt) {
    // Physics advances first, with at most kMaxPhysicsSteps steps, and animation updates after it.
    state.simulation.advance(state.scene, state.physics, dt, kMaxPhysicsSteps);
    state.animation.update(state.scene, dt);
}

void updatePlayer(EditorState& state, float dt, const InputState& input) {
    float ground0 = 0.0f;
    bool snap = true;
    // Eye height and snapping come from the remembered start, or default to 1.68 with snapping
    // when that start is gone. With snapping off, the ground is the start's y at every x and z,
    // which acts as a flat floor.
    state.playerEyeHeight = kDefaultEyeHeight;
    if (const Entity* start = state.scene.findEntity(state.playerStartId); start != nullptr && start->playerStart) {
        state.playerEyeHeight = start->playerStart->eyeHeight;
        snap = start->playerStart->snapToTerrain;
        ground0 = start->transform.position.y;
    }

    // Looking right (positive X delta) lowers the yaw. The pitch is clamped to ±1.45 rad.
    state.playerYaw -= input.lookDeltaX * kLookRate;
    state.playerPitch = std::clamp(state.playerPitch - input.lookDeltaY * kLookRate, -kPitchLimit, kPitchLimit);
    // The forward direction lies on the XZ plane. At yaw 0 it is (0,0,1), and side is then
    // (1,0,0).
    const glm::vec3 flat = glm::normalize(glm::vec3(std::sin(state.playerYaw), 0.0f, std::cos(state.playerYaw)));
    const glm::vec3 side = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), flat));  // to the left

    glm::vec3& feet = state.playerFeet;
    // The feet are rebuilt from the eye kept from last frame. Respawn writes the feet, and the
    // last line of this function turns them back into the eye.
    feet = state.playerEye - glm::vec3(0.0f, state.playerEyeHeight, 0.0f);
    // At walk speed with dt 1/60, a step is about 0.083 m. Two keys add two steps, so W+A moves
    // about 1.41 times as far.
    const float step = dt * (input.keyShift ? kSprintSpeed : kWalkSpeed);
    if (input.keyW) feet += flat * step;
    if (input.keyS) feet -= flat * step;
    if (input.keyD) feet -= side * step;
    if (input.keyA) feet += side * step;

    // A jump is only possible from the ground.
    if (input.jumpPressed && state.playerGrounded) {
        state.playerVerticalSpeed = kJumpSpeed;
        state.playerGrounded = false;
    }
    const std::optional<float> ground = snap ? sampleTerrainHeight(state.scene, feet.x, feet.z) : ground0;
    // A drop of at most 0.35 while not rising pulls the feet down onto the ground: feet at 10.2
    // over ground 10.0 snap to it. Ground at 9.5 is a drop of 0.7, so the player starts falling.
    // Ground above the feet is handled by the landing check below.
    if (state.playerGrounded) {
        if (!ground) {
            state.playerGrounded = false;
        } else {
            const float drop = feet.y - *ground;
            if (drop <= kStepDown && state.playerVerticalSpeed <= 0.0f) feet.y = *ground;
            if (drop > kStepDown) state.playerGrounded = false;
        }
    }
    // Speed is updated before position, so this frame's gravity already moves the player.
    if (!state.playerGrounded) {
        state.playerVerticalSpeed -= kGravity * dt;
        feet.y += state.playerVerticalSpeed * dt;
    }
    // Ground at or above the feet lifts and grounds the player, which covers landing and walking
    // uphill.
    if (ground && *ground >= feet.y) {
        feet.y = *ground;
        state.playerVerticalSpeed = 0.0f;
        state.playerGrounded = true;
    }
    feet.y = std::min(feet.y, state.scene.world.worldMaxY);

    // With respawn on and a start found, the player is moved there; otherwise the player is held
    // at Kill Z.
    if (feet.y < state.scene.world.killZ) {
        // With no player start left to respawn on, the player is held as if
        // respawning were off rather than falling without end.
        if (!state.scene.world.respawnBelowKillZ || !respawnPlayer(state)) holdAtKillZ(state);
    }

    // The player is the only actor, and holding the use key is what Player Interact triggers react
    // to.
    const std::vector<TriggerActor> actors{TriggerActor{kPreviewActorId, state.playerFeet, input.useHeld}};
    const std::vector<FiredTriggerAction> actions = state.triggers.update(state.scene, actors, dt);
    // Fired actions run in the order returned. Each one looks entities up again, since earlier
    // actions may have spawned or removed some.
    for (const FiredTriggerAction& action : actions) runTriggerAction(state, action);

    // The eye is rebuilt last, after respawn or Kill Z may have moved the feet.
    state.playerEye = state.playerFeet + glm::vec3(0.0f, state.playerEyeHeight, 0.0f);
}

void updateAudioQueue(EditorState& state, float dt, const RenderFrame&) {
    if (!state.audioReady) return;
    const bool player = state.playing;
    AudioListener listener;
    // In play mode the listener is the player's eye and view; otherwise it is the editor camera.
    listener.position = player ? state.playerEye : state.camera.position;
    listener.forward = player ? cameraForward(state.playerYaw, state.playerPitch)
                              : cameraForward(state.camera.yaw, state.camera.pitch);
    listener.up = glm::vec3(0.0f, 1.0f, 0.0f);
    state.audio.setListener(listener);

    // Voices tracked per entity follow their entity's current position every frame.
    for (const Entity& entity : state.scene.entities()) {
        if (!entity.audioSource) continue;
        if (const auto voice = state.activeVoices.find(entity.id); voice != state.activeVoices.end()) {
            state.audio.setVoicePosition(voice->second, entity.transform.position);
        }
    }

    std::vector<PendingAudioRequest>& queue = state.pendingAudio;
    // The queue is compacted in place: each request kept is moved down to index `kept`, and the
    // resize at the end trims the rest.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        PendingAudioRequest& request = queue[i];
        bool keep = true;
        if (!request.started) {
            // The delay counts down by dt. The request waits until the remainder reaches 0 or
            // below, and then tries to start on that same frame.
            request.delay -= dt;
            if (request.delay > 0.0f) {
                if (kept != i) queue[kept] = std::move(request);
                ++kept;
                continue;
            }
            // A clip that fails to load drops the request; it is not retried.
            keep = false;
            if (const std::uint32_t clip = loadAudioClipCached(state, request.clip); clip != 0) {
                AudioVoiceParams params;
                // A fading sound starts silent and is raised in the fade step below.
                params.volume = request.fadeIn > 0.0f ? 0.0f : request.volume;
                params.pitch = request.pitch;
                params.loop = request.loop;
                params.spatial = request.spatial;
                params.position = request.position;
                params.minDistance = request.minDistance;
                params.maxDistance = request.maxDistance;
                // A new voice for an entity stops and replaces its previous one. Requests with
                // entity id 0 are not tracked.
                if (request.entityId != 0) {
                    if (const auto old = state.activeVoices.find(request.entityId); old != state.activeVoices.end()) {
                        state.audio.stopVoice(old->second);
                    }
                }
                request.voiceId = state.audio.startVoice(clip, params);
                // A voice id of 0 means the start failed, and the request is dropped.
                request.started = request.voiceId != 0;
                if (request.started && request.entityId != 0) state.activeVoices[request.entityId] = request.voiceId;
                keep = request.started;
            }
        }
        if (keep) {
            // Started now or before: the fade-in's step of this frame.
            if (request.fadeIn <= 0.0f) {
                // Without a fade-in the request is done once started; the voice plays on without
                // it.
                keep = false;
            } else {
                request.fadeElapsed += dt;
                // k is the fraction of the fade done. With a fade-in of 2 s and volume 0.8, after
                // 0.5 s k is 0.25 and the volume 0.2. The request is kept until k reaches 1.
                const float k = std::clamp(request.fadeElapsed / request.fadeIn, 0.0f, 1.0f);
                state.audio.setVoiceVolume(request.voiceId, k * request.volume);
                keep = k < 1.0f;
            }
        }
        if (keep) {
            if (kept != i) queue[kept] = std::move(request);
            ++kept;
        }
    }
    // Drops the requests that were not moved into the front of the queue.
    queue.resize(kept);
}

} // namespace halvek
