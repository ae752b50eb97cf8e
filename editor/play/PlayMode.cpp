// Play mode start and stop, player start lookup and creation, the audio queue.
#include "editor/play/PlayMode.h"

#include <algorithm>
#include <optional>

#include "editor/commands/SceneCommands.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;

// Returns the first entity in scene order that has a terrain, or null when the scene has none.
const Entity* firstTerrainEntity(const Scene& scene) {
    for (const Entity& entity : scene.entities()) {
        if (entity.terrain) return &entity;
    }
    return nullptr;
}
} // namespace

// Enabled starts named "PlayerSpawn_..." are still rejected.
bool isUsablePlayerStart(const Entity& entity) {
    return entity.playerStart && entity.playerStart->enabled && !entity.name.starts_with("PlayerSpawn_");
}

// The selection wins over scene order, so the user can choose the start by selecting it.
Entity* findPlayerStart(EditorState& state) {
    if (Entity* selected = state.scene.findEntity(state.selectedEntityId)) {
        if (isUsablePlayerStart(*selected)) return selected;
    }
    for (Entity& entity : state.scene.entities()) {
        if (isUsablePlayerStart(entity)) return &entity;
    }
    return nullptr;
}

// The position is chosen in steps. It starts with the camera's x and z; a selected terrain
// entity's position replaces them. If still no height is found, the first terrain's position is
// tried. With no terrain anywhere, the start stands at the camera's x and z at height 0.
std::uint64_t insertPlayerStart(EditorState& state) {
    float x = state.camera.position.x;
    float z = state.camera.position.z;
    std::optional<float> height = sampleTerrainHeight(state.scene, x, z);
    if (const Entity* selected = state.scene.findEntity(state.selectedEntityId); selected && selected->terrain) {
        x = selected->transform.position.x;
        z = selected->transform.position.z;
        height = sampleTerrainHeight(state.scene, x, z);
    }
    if (!height) {
        if (const Entity* terrain = firstTerrainEntity(state.scene)) {
            x = terrain->transform.position.x;
            z = terrain->transform.position.z;
            height = sampleTerrainHeight(state.scene, x, z);
        }
    }
    Entity& start = state.scene.createEntity("PlayerStart");
    // The eye height of 1.68 equals the default that the player update uses when no start is
    // found.
    start.playerStart = PlayerStartComponent{true, true, 1.68f};
    start.transform.position = glm::vec3(x, height.value_or(0.0f), z);
    // The start faces the way the camera looks; the camera's yaw in radians is stored as degrees.
    start.transform.rotationDegrees.y = state.camera.yaw * kRadiansToDegrees;
    state.selectedEntityId = start.id;
    markSceneEdited(state);
    state.statusText = height ? "Player Start vložen na terén" : "Player Start vložen do scény";
    return start.id;
}

// Does nothing when play mode is already running. Without a usable start, one is inserted and then
// looked up again, because insertion selects the new entity.
void startPlayMode(EditorState& state) {
    if (state.playing) return;
    Entity* start = findPlayerStart(state);
    if (start == nullptr) {
        insertPlayerStart(state);
        start = findPlayerStart(state);
    }
    if (start == nullptr) return;  // cannot happen: a start was just inserted

    float x = start->transform.position.x;
    float y = start->transform.position.y;
    float z = start->transform.position.z;
    const bool snap = start->playerStart->snapToTerrain;
    const float eyeHeight = start->playerStart->eyeHeight;
    float ground = y;
    // When no terrain answers under the start, the player is moved to the first terrain's
    // position, but only if a height is found there. Otherwise x and z stay and the ground is the
    // start's own y.
    if (snap) {
        std::optional<float> height = sampleTerrainHeight(state.scene, x, z);
        if (!height) {
            if (const Entity* terrain = firstTerrainEntity(state.scene)) {
                const float tx = terrain->transform.position.x;
                const float tz = terrain->transform.position.z;
                height = sampleTerrainHeight(state.scene, tx, tz);
                if (height) {
                    x = tx;
                    z = tz;
                }
            }
        }
        if (height) ground = *height;
    }

    // The scene as authored is kept before anything of play touches it: the
    // player start is set down on the ground in the played copy only.
    state.playSnapshot = state.scene;
    // Because the snapshot was taken first, it keeps the authored position, and stopping restores
    // it.
    start->transform.position = glm::vec3(x, ground, z);
    state.playing = true;
    state.playerStartId = start->id;
    // The eye sits eyeHeight above the ground: ground 12 with eye height 1.68 gives an eye at
    // 13.68.
    state.playerEye = glm::vec3(x, ground + eyeHeight, z);
    state.playerYaw = start->transform.rotationDegrees.y * kDegreesToRadians;
    state.playerPitch = start->transform.rotationDegrees.x * kDegreesToRadians;
    state.playerVerticalSpeed = 0.0f;
    state.playerGrounded = true;
    const std::string startName = start->name;

    // Sounds, queued requests and trigger state from earlier play or editing are cleared so the
    // session starts fresh.
    state.audio.stopAllVoices();
    state.activeVoices.clear();
    state.pendingAudio.clear();
    state.triggers.reset();

    // Only enabled entities with an auto-play source are queued. The per-frame audio update starts
    // them after their start delay.
    if (state.audioReady) {
        for (const Entity& entity : state.scene.entities()) {
            if (!entity.enabled || !entity.audioSource || !entity.audioSource->autoPlay) continue;
            const AudioSourceComponent& source = *entity.audioSource;
            queueAudioRequest(state.pendingAudio, entity.id, source.clip, source.startDelay, source.fadeIn,
                              source.volume, source.pitch, source.loop, source.spatial, entity.transform.position,
                              source.minDistance, source.maxDistance);
        }
    }
    state.statusText = "PLAY: hráč spuštěn nad terénem z " + startName + " | ESC ukončí náhled";
}

// Sounds and triggers are stopped before the snapshot replaces the scene. Restoring drops every
// play-time change, such as spawned or destroyed entities and the moved start. When play mode is
// not running, nothing happens.
void stopPlayMode(EditorState& state) {
    if (!state.playing) return;
    state.audio.stopAllVoices();
    state.activeVoices.clear();
    state.pendingAudio.clear();
    state.triggers.reset();
    if (state.playSnapshot) {
        state.scene = *state.playSnapshot;
        state.playSnapshot.reset();
    }
    state.playing = false;
    state.playerStartId = 0;
    state.statusText = "Simulation stopped";
}

// Pitch and distances are copied unchanged. A delay of -1 becomes 0, so the sound starts on the
// next audio update.
void queueAudioRequest(std::vector<PendingAudioRequest>& queue, std::uint64_t entityId, const std::string& clip,
                       float delay, float fadeIn, float volume, float pitch, bool loop, bool spatial,
                       const glm::vec3& position, float minDistance, float maxDistance) {
    if (clip.empty()) return;
    PendingAudioRequest request;
    request.entityId = entityId;
    request.clip = clip;
    request.delay = std::max(delay, 0.0f);
    request.fadeIn = std::max(fadeIn, 0.0f);
    request.volume = std::max(volume, 0.0f);
    request.fadeElapsed = 0.0f;
    request.loop = loop;
    request.spatial = spatial;
    request.position = position;
    request.pitch = pitch;
    request.minDistance = minDistance;
    request.maxDistance = maxDistance;
    request.started = false;
    request.voiceId = 0;
    queue.push_back(std::move(request));
}

} // namespace halvek
