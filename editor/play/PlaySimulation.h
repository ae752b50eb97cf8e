// The play-mode simulation of one frame: physics, animation, the player,
// triggers and their actions, and the audio queue.
#pragma once

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;

// Physics and animation steps (play mode only).
void stepPlaySimulation(EditorState& state, float dt);
// The player controller, Kill Z and the triggers (play mode only).
void updatePlayer(EditorState& state, float dt, const InputState& input);
// Listener, voice positions and queued sounds (edit and play).
void updateAudioQueue(EditorState& state, float dt, const RenderFrame& frame);

} // namespace halvek
