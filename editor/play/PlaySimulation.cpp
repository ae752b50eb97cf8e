// The play-mode simulation of one frame: physics, animation, the player,
#include "editor/play/PlaySimulation.h"

#include "editor/state/EditorState.h"

namespace halvek {

void stepPlaySimulation(EditorState&, float) {}
void updatePlayer(EditorState&, float, const InputState&) {}
void updateAudioQueue(EditorState&, float, const RenderFrame&) {}

} // namespace halvek
