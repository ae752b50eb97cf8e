// Hands SDL's events to a run loop frame by frame so that no key or mouse
// button changes state twice within one frame: a press and its release that
// arrive together reach the UI as a press in one frame and the release in the
// next, however slow the frames are. The UI library keeps only whether a key
// is down each frame, so a press released within the same frame would
// otherwise never be seen.
#pragma once

#include <SDL2/SDL.h>

#include <bitset>
#include <cstdint>
#include <optional>

namespace halvek::platform {

class FrameEventQueue {
public:
    // The next event of this frame. False ends the frame's events: SDL has
    // none waiting, or the next one changes a key or button this frame already
    // changed (it is held back and comes first in the next frame, the events
    // behind it stay queued in SDL in their order). The call after a false
    // starts the next frame.
    bool poll(SDL_Event& event);

private:
    // Whether `event` changes a key or button, and notes the change; false for
    // an event that changes nothing (key repeats, motion, text).
    bool changedAgain(const SDL_Event& event);
    bool take(SDL_Event& event);

    std::optional<SDL_Event> held_;
    bool frameEnded_ = false;
    std::bitset<SDL_NUM_SCANCODES> keysChanged_;
    std::uint32_t buttonsChanged_ = 0;  // bit per SDL button number
};

} // namespace halvek::platform
