// Starting and stopping the editor's play mode, the player start it uses, and
// the queue of sounds play mode and triggers ask for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "editor/play/PendingAudioRequest.h"

namespace halvek {

struct EditorState;
struct Entity;

// An enabled player start whose name does not begin with "PlayerSpawn_".
bool isUsablePlayerStart(const Entity& entity);

// The selected entity when it is a usable player start, else the first usable
// one in scene order, else null. The pointer lives until the entity list changes.
Entity* findPlayerStart(EditorState& state);

// Creates a "PlayerStart" on the terrain under the camera, the selected terrain
// or the first terrain, selects it and returns its id.
std::uint64_t insertPlayerStart(EditorState& state);

// Keeps a snapshot of the scene and puts the player on its player start.
void startPlayMode(EditorState& state);
// Restores the snapshot and stops every sound.
void stopPlayMode(EditorState& state);

// Appends a request (delay, fade-in and volume raised to at least 0); an empty
// clip appends nothing.
void queueAudioRequest(std::vector<PendingAudioRequest>& queue, std::uint64_t entityId, const std::string& clip,
                       float delay, float fadeIn, float volume, float pitch, bool loop, bool spatial,
                       const glm::vec3& position, float minDistance, float maxDistance);

} // namespace halvek
