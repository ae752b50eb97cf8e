// Play-mode audio clips by path, silencing one entity's sounds, and putting
// the play-mode player back on its start.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

struct EditorState;

// The clip id of a WAV path (resolved below the engine root like every asset
// path of a scene), loading each file once; 0 without audio, for an empty path
// or when the load fails (failures are not remembered).
std::uint32_t loadAudioClipCached(EditorState& state, const std::string& path);

// Stops the entity's voice and drops its queued requests.
void stopAudioInstance(EditorState& state, std::uint64_t entityId);

// Puts the player on the remembered player start, else on the one the lookup
// finds; nothing when there is none (then false).
bool respawnPlayer(EditorState& state);

} // namespace halvek
