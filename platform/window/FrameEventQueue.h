// Hands SDL's events to a run loop frame by frame so that no key or mouse
// button changes state twice within one frame: a press and its release that
// arrive together reach the UI as a press in one frame and the release in the
// next, however slow the frames are. The UI library keeps only whether a key
// is down each frame, so a press released within the same frame would
// otherwise never be seen. Likewise it keeps one state of Ctrl, Shift, Alt and
// the system key per frame: once a key other than these went down in a frame,
// an event with other modifiers than that press had waits for the next frame,
// so Ctrl+Z with Ctrl let go first is still Ctrl+Z, and Z then Ctrl is not.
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
    // an event that changes nothing (key repeats, motion, text). A key event
    // whose modifiers differ from those of this frame's key press counts as a
    // change again too.
    bool changedAgain(const SDL_Event& event);
    bool take(SDL_Event& event);

    std::optional<SDL_Event> held_;
    bool frameEnded_ = false;
    std::bitset<SDL_NUM_SCANCODES> keysChanged_;
    std::uint32_t buttonsChanged_ = 0;  // bit per SDL button number
    // The modifiers of this frame's first press of a key that is not one.
    std::optional<std::uint16_t> pressModifiers_;
};

} // namespace halvek::platform
