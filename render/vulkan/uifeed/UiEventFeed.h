// Feeds SDL events to Dear ImGui's SDL backend as they happened. The backend
// reads the modifier keys, the mouse buttons and the mouse position from SDL's
// state at the time it is called, which is already past every event SDL has
// queued; a Ctrl+Z or a click handed over a frame late (see FrameEventQueue)
// would lose its Ctrl or land where the mouse went afterwards. Here the
// modifiers come from each key event and the buttons and position from the
// frame's mouse events.
#pragma once

#include <SDL2/SDL.h>

namespace halvek {

// Passes `event` to the backend and corrects the modifiers from the event's
// own; notes mouse buttons and positions for applyUiEventState. True when
// the backend used the event.
bool feedUiEvent(const SDL_Event& event);

// Right after the backend's new frame: the mouse buttons the frame's events
// changed and the last position they gave replace what the backend read from
// SDL's current state. Then the next frame's events are noted afresh.
void applyUiEventState();

} // namespace halvek
