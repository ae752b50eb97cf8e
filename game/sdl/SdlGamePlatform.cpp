// SDL2 implementation of the game loop's platform seam.
#include "game/sdl/SdlGamePlatform.h"

#include <chrono>
#include <thread>

#include <SDL2/SDL_vulkan.h>
#include <imgui.h>

#include "render/vulkan/uifeed/UiEventFeed.h"

namespace halvek::platform {

namespace {

// Pairs one loop key with its SDL2 scancode; kKeys is searched linearly in both directions.
struct KeyName {
    GameKey key;
    SDL_Scancode scancode;
};

// SDL2's named scancodes (SDL3 numbers some keys differently, e.g. AC Back).
constexpr KeyName kKeys[] = {
    {GameKey::W, SDL_SCANCODE_W},           {GameKey::A, SDL_SCANCODE_A},
    {GameKey::S, SDL_SCANCODE_S},           {GameKey::D, SDL_SCANCODE_D},
    {GameKey::C, SDL_SCANCODE_C},           {GameKey::E, SDL_SCANCODE_E},
    {GameKey::Q, SDL_SCANCODE_Q},           {GameKey::F, SDL_SCANCODE_F},
    {GameKey::R, SDL_SCANCODE_R},           {GameKey::M, SDL_SCANCODE_M},
    {GameKey::B, SDL_SCANCODE_B},           {GameKey::Space, SDL_SCANCODE_SPACE},
    {GameKey::Return, SDL_SCANCODE_RETURN}, {GameKey::Escape, SDL_SCANCODE_ESCAPE},
    {GameKey::AcBack, SDL_SCANCODE_AC_BACK}, {GameKey::Tab, SDL_SCANCODE_TAB},
    {GameKey::LeftShift, SDL_SCANCODE_LSHIFT}, {GameKey::RightShift, SDL_SCANCODE_RSHIFT},
    {GameKey::LeftCtrl, SDL_SCANCODE_LCTRL}, {GameKey::RightCtrl, SDL_SCANCODE_RCTRL},
    {GameKey::F5, SDL_SCANCODE_F5},         {GameKey::F9, SDL_SCANCODE_F9},
};

// 1.5 ms. Waits at or below this length only yield; longer waits sleep for everything except this
// last stretch.
constexpr std::uint64_t kSpinNs = 1'500'000;  // last stretch spun rather than slept

} // namespace

// Scans all 22 entries; the first match wins, and a scancode not listed gives Unknown.
GameKey gameKeyFromScancode(SDL_Scancode scancode) {
    for (const KeyName& name : kKeys) {
        if (name.scancode == scancode) {
            return name.key;
        }
    }
    return GameKey::Unknown;
}

// A key not listed gives SDL_SCANCODE_UNKNOWN, which keyHeld rejects through its scancode > 0
// test.
SDL_Scancode scancodeOf(GameKey key) {
    for (const KeyName& name : kKeys) {
        if (name.key == key) {
            return name.scancode;
        }
    }
    return SDL_SCANCODE_UNKNOWN;
}

// Event types not handled here, and window events other than close, keep the kind of a default
// GameEvent.
GameEvent toGameEvent(const SDL_Event& event) {
    GameEvent out;
    switch (event.type) {
    case SDL_QUIT:
        out.kind = GameEvent::Kind::Quit;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            out.kind = GameEvent::Kind::WindowClose;
        }
        break;
    case SDL_MOUSEMOTION:
        out.kind = GameEvent::Kind::MouseMotion;
        out.relX = static_cast<float>(event.motion.xrel);
        out.relY = static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
        out.kind = GameEvent::Kind::MouseButtonDown;
        out.button = event.button.button;
        break;
    case SDL_MOUSEWHEEL:
        out.kind = GameEvent::Kind::MouseWheel;
        out.wheelY = static_cast<float>(event.wheel.y);
        break;
    case SDL_KEYDOWN:
        out.kind = GameEvent::Kind::KeyDown;
        out.key = gameKeyFromScancode(event.key.keysym.scancode);
        // Marks events that SDL generates while a key stays down, as distinct from the first
        // press.
        out.repeat = event.key.repeat != 0;
        break;
    default:
        break;
    }
    return out;
}

// The deadline is fixed before the coarse sleep, so oversleeping does not lengthen the wait. For
// example, 5 ms sleeps for 3.5 ms and then yields until the deadline; if the sleep already overran
// it, the spin ends at once.
void preciseSleepNs(std::uint64_t nanoseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    if (nanoseconds > kSpinNs) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds - kSpinNs));
    }
    while (Clock::now() < deadline) {
        std::this_thread::yield();
    }
}

// Text input starts from SDL's actual state, so setTextInput's early return compares against the
// real state from its first call.
SdlGamePlatform::SdlGamePlatform(SDL_Window* window) : window_(window), textInput_(SDL_IsTextInputActive() == SDL_TRUE) {}

// Events come from the frame queue rather than SDL directly, and false means the queue is empty.
// When forwardToUi is set, the raw event reaches the interface library's backend before it is
// converted.
bool SdlGamePlatform::pollEvent(GameEvent& event, bool forwardToUi) {
    SDL_Event raw;
    if (!events_.poll(raw)) {
        return false;
    }
    if (forwardToUi) {
        feedUiEvent(raw);
    }
    event = toGameEvent(raw);
    // SDL2 gives the dropped path to the application; the game ignores drops.
    if (raw.type == SDL_DROPFILE || raw.type == SDL_DROPTEXT) {
        // SDL2 allocates the drop string for both drop event types, so it is freed after
        // conversion, once no caller can still read it.
        SDL_free(raw.drop.file);
    }
    return true;
}

bool SdlGamePlatform::keyHeld(GameKey key) const {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    const int scancode = static_cast<int>(scancodeOf(key));
    // SDL's key state is indexed by scancode: the > 0 test drops unknown keys, and the < count
    // test keeps the index inside the returned array.
    return state != nullptr && scancode > 0 && scancode < count && state[scancode] != 0;
}

bool SdlGamePlatform::leftButtonHeld() const {
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
}

void SdlGamePlatform::windowSizeInPixels(int& width, int& height) const {
    width = 0;
    height = 0;
    if (window_ != nullptr) {
        // Gives the drawable size in pixels, which can differ from the window's logical size;
        // without a window it stays 0 x 0.
        SDL_Vulkan_GetDrawableSize(window_, &width, &height);
    }
}

// Relative mode delivers motion as deltas, grab keeps the pointer inside the window, and the
// cursor is hidden while captured and shown again on release.
void SdlGamePlatform::setMouseCaptured(bool captured) {
    SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
    if (window_ != nullptr) {
        SDL_SetWindowGrab(window_, captured ? SDL_TRUE : SDL_FALSE);
    }
    SDL_ShowCursor(captured ? SDL_DISABLE : SDL_ENABLE);
}

void SdlGamePlatform::setTitle(const std::string& title) {
    if (window_ != nullptr) {
        SDL_SetWindowTitle(window_, title.c_str());
    }
}

void SdlGamePlatform::setTextInput(bool active) {
    // Repeated requests for the current state skip the SDL calls; textInput_ always holds the last
    // state set.
    if (active == textInput_) {
        return;
    }
    if (active) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
    textInput_ = active;
}

std::uint64_t SdlGamePlatform::nowNs() const {
    // Uses the steady clock, which is monotonic; its epoch is unspecified, so only differences
    // between two readings carry meaning.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SdlGamePlatform::sleepNs(std::uint64_t nanoseconds) {
    preciseSleepNs(nanoseconds);
}

} // namespace halvek::platform
