// The window and input side of the game loop: events, held keys and mouse
// button, window size, mouse capture, title, text input, clock and sleep.
// The real implementation sits over SDL in game/sdl; tests use fakes.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

// The keys the game loop reads, named after SDL's scancodes.
enum class GameKey : std::uint8_t {
    Unknown,
    W, A, S, D,
    C, E, Q, F, R, M, B,
    Space, Return, Escape, AcBack, Tab,
    LeftShift, RightShift, LeftCtrl, RightCtrl,
    F5, F9,
};

// One window or input event, sorted into the kinds the game loop uses.
struct GameEvent {
    enum class Kind : std::uint8_t {
        Quit,
        WindowClose,
        MouseMotion,
        MouseButtonDown,
        MouseWheel,
        KeyDown,
        Other,
    };
    Kind kind = Kind::Other;
    float relX = 0.0f;   // MouseMotion
    float relY = 0.0f;
    int button = 0;      // MouseButtonDown: 1 left, 2 middle, 3 right
    float wheelY = 0.0f; // MouseWheel
    GameKey key = GameKey::Unknown;  // KeyDown
    bool repeat = false;             // KeyDown
};

class IGamePlatform {
public:
    virtual ~IGamePlatform() = default;

    // Takes the next pending event; false when none waits. With forwardToUi
    // the event is first handed to the interface library's input backend.
    virtual bool pollEvent(GameEvent& event, bool forwardToUi) = 0;
    virtual bool keyHeld(GameKey key) const = 0;
    virtual bool leftButtonHeld() const = 0;
    // The window's drawable size in pixels.
    virtual void windowSizeInPixels(int& width, int& height) const = 0;
    // Captured: relative mouse mode and window grab on, cursor hidden.
    virtual void setMouseCaptured(bool captured) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Starts or stops text input events for the window; a call that changes
    // nothing costs nothing.
    virtual void setTextInput(bool active) = 0;
    // Steady clock in nanoseconds.
    virtual std::uint64_t nowNs() const = 0;
    // A sleep that lands close to its deadline.
    virtual void sleepNs(std::uint64_t nanoseconds) = 0;
};

} // namespace halvek
