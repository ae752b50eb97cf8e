// Clip cache, per-entity sound stop and player respawn of play mode.
#include "editor/play/PlayAudio.h"

#include <algorithm>
#include <filesystem>

#include "editor/play/PlayMode.h"
#include "editor/services/AssetPath.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

// The cache is keyed by the resolved path string, so two spellings of one file share a clip. The
// file stem is passed as the clip name. A failed load returns 0 and is not cached, so the next
// call tries again.
std::uint32_t loadAudioClipCached(EditorState& state, const std::string& path) {
    if (!state.audioReady || path.empty()) return 0;
    const std::filesystem::path resolvedFile = resolveAssetPath(state.engineRoot, path);
    const std::string file = resolvedFile.string();
    if (const auto found = state.audioClipCache.find(file); found != state.audioClipCache.end()) {
        return found->second;
    }
    const std::uint32_t clip = state.audio.loadWav(file, resolvedFile.stem().string());
    if (clip != 0) state.audioClipCache.emplace(file, clip);
    return clip;
}

// Stops the voice and erases its map entry. Then every queued request of the entity is dropped
// too, including delayed or fading ones, so none of them can start the sound again later.
void stopAudioInstance(EditorState& state, std::uint64_t entityId) {
    if (const auto found = state.activeVoices.find(entityId); found != state.activeVoices.end()) {
        state.audio.stopVoice(found->second);
        state.activeVoices.erase(found);
    }
    std::erase_if(state.pendingAudio, [entityId](const PendingAudioRequest& r) { return r.entityId == entityId; });
}

bool respawnPlayer(EditorState& state) {
    Entity* start = state.scene.findEntity(state.playerStartId);
    // The remembered start is skipped when it is gone, is not a player start, or is disabled.
    if (start == nullptr || !start->playerStart || !start->playerStart->enabled) start = findPlayerStart(state);
    if (start == nullptr) return false;

    glm::vec3 position = start->transform.position;
    // The height is sampled at the start's x and z. Where no terrain answers, the start's own y is
    // kept.
    if (start->playerStart->snapToTerrain) {
        if (const auto height = sampleTerrainHeight(state.scene, position.x, position.z)) position.y = *height;
    }
    constexpr float kDegreesToRadians = 0.017453292f;
    state.playerFeet = position;
    state.playerEyeHeight = start->playerStart->eyeHeight;
    state.playerYaw = start->transform.rotationDegrees.y * kDegreesToRadians;
    state.playerPitch = start->transform.rotationDegrees.x * kDegreesToRadians;
    state.playerVerticalSpeed = 0.0f;
    state.playerGrounded = true;
    // The start found is remembered so that later respawns use it first.
    state.playerStartId = start->id;
    state.statusText = "Hráč respawnován na " + start->name;
    return true;
}

} // namespace halvek
