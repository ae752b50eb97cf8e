// The game loop's platform seam over SDL2: events (also handed to the
// interface library's SDL backend), keyboard and mouse state, drawable size,
// mouse capture, title, text input, the steady clock and a precise sleep.
#pragma once

#include <cstdint>
#include <string>

#include <SDL2/SDL.h>

#include "game/GamePlatform.h"
#include "platform/window/FrameEventQueue.h"

namespace halvek::platform {

// The loop's key for an SDL2 scancode (Unknown for keys it does not read).
GameKey gameKeyFromScancode(SDL_Scancode scancode);
SDL_Scancode scancodeOf(GameKey key);

// Sorts one SDL event into the loop's kinds.
GameEvent toGameEvent(const SDL_Event& event);

// Sleeps close to the deadline: a coarse sleep, then a short yielding spin.
void preciseSleepNs(std::uint64_t nanoseconds);

class SdlGamePlatform : public IGamePlatform {
public:
    explicit SdlGamePlatform(SDL_Window* window);

    bool pollEvent(GameEvent& event, bool forwardToUi) override;
    bool keyHeld(GameKey key) const override;
    bool leftButtonHeld() const override;
    void windowSizeInPixels(int& width, int& height) const override;
    void setMouseCaptured(bool captured) override;
    void setTitle(const std::string& title) override;
    void setTextInput(bool active) override;
    std::uint64_t nowNs() const override;
    void sleepNs(std::uint64_t nanoseconds) override;

private:
    SDL_Window* window_;
    bool textInput_;
    // A key or button changes state at most once a frame (the loop polls
    // until false once a frame), so presses within one slow frame still count.
    FrameEventQueue events_;
};

} // namespace halvek::platform
