// Frame-by-frame hand-out of SDL's events with at most one change per key or
// button in a frame.
#include "platform/window/FrameEventQueue.h"

namespace halvek::platform {

namespace {
// Lock keys such as Caps Lock and Num Lock are masked out, so their state never makes two events'
// modifiers differ.
constexpr std::uint16_t kHeldModifiers = KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI;

// Relies on SDL's scancode order, where the left and right Ctrl, Shift, Alt and GUI keys lie in
// one contiguous range.
bool isModifierKey(SDL_Scancode scancode) { return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI; }
} // namespace

bool FrameEventQueue::changedAgain(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Key repeats change nothing and never end a frame.
        if (event.key.repeat != 0) return false;
        const int scancode = static_cast<int>(event.key.keysym.scancode);
        if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return false;
        const std::size_t bit = static_cast<std::size_t>(scancode);
        if (keysChanged_.test(bit)) return true;
        const auto modifiers = static_cast<std::uint16_t>(event.key.keysym.mod & kHeldModifiers);
        // Checked before the key is marked, so a mismatching event stays unmarked and is held for
        // the next frame. Example: Ctrl down then Z down sets pressModifiers_ to Ctrl. The Ctrl
        // release carries no Ctrl, so it differs and waits.
        if (pressModifiers_ && *pressModifiers_ != modifiers) return true;
        keysChanged_.set(bit);
        // Only presses of non-modifier keys set it, so pressing Ctrl itself never fixes the
        // frame's modifiers.
        if (event.type == SDL_KEYDOWN && !isModifierKey(event.key.keysym.scancode)) pressModifiers_ = modifiers;
        return false;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const unsigned button = event.button.button;
        // Button numbers of 32 or more fall outside the mask and pass through untracked.
        if (button >= 32) return false;
        const std::uint32_t bit = std::uint32_t{1} << button;
        if ((buttonsChanged_ & bit) != 0) return true;
        buttonsChanged_ |= bit;
        return false;
    }
    default:
        return false;
    }
}

bool FrameEventQueue::take(SDL_Event& event) {
    if (held_) {
        event = *held_;
        held_.reset();
        // poll has just cleared the frame state, so this call only records the change and never
        // holds the event back.
        changedAgain(event);  // the held change is this frame's change of its key
        return true;
    }
    if (SDL_PollEvent(&event) == 0) return false;
    if (changedAgain(event)) {
        // The event has already been taken from SDL, so it is kept here and the frame ends.
        held_ = event;
        return false;
    }
    return true;
}

bool FrameEventQueue::poll(SDL_Event& event) {
    // The state is cleared on the first call after a false, so the caller never has to mark frame
    // starts.
    if (frameEnded_) {
        frameEnded_ = false;
        keysChanged_.reset();
        buttonsChanged_ = 0;
        pressModifiers_.reset();
    }
    if (take(event)) return true;
    frameEnded_ = true;
    return false;
}

} // namespace halvek::platform
