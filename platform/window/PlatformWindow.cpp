// SDL2 implementation of the engine's window and event layer.
#include "platform/window/PlatformWindow.h"

#include <SDL2/SDL_vulkan.h>

#include <chrono>
#include <thread>

namespace halvek::platform {

std::string lastError() {
    const char* text = SDL_GetError();
    // Guards against a null from SDL_GetError by answering an empty string.
    return text ? std::string(text) : std::string();
}

// startedHere tells the caller whether this call started the video subsystem and so should stop it
// later. A subsystem that was already running is left to its owner.
bool startVideo(bool& startedHere, std::string& error) {
    startedHere = false;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = lastError();
        return false;
    }
    startedHere = true;
    return true;
}

bool videoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void stopVideo() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL_Quit runs only when no SDL subsystem is left, so other users of SDL keep theirs.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

SDL_Window* createWindow(const WindowDesc& desc) {
    // The window must carry SDL_WINDOW_VULKAN for the Vulkan extension and surface calls below to
    // work on it.
    Uint32 flags = SDL_WINDOW_VULKAN;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.highPixelDensity) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    // Exactly one of hidden or shown is set.
    flags |= desc.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    return SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            static_cast<int>(desc.width), static_cast<int>(desc.height), flags);
}

void destroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

bool setFullscreen(SDL_Window* window, bool fullscreen) {
    // Desktop fullscreen avoids a video mode change, and 0 returns to windowed. False when SDL
    // reports an error.
    return SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void setTitle(SDL_Window* window, const std::string& title) {
    if (window) SDL_SetWindowTitle(window, title.c_str());
}

bool setWindowSize(SDL_Window* window, int width, int height) {
    if (!window) return false;
    // SDL_SetWindowSize reports nothing, so true only means a window was given.
    SDL_SetWindowSize(window, width, height);
    return true;
}

void centreWindow(SDL_Window* window) {
    if (window) SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void windowSizeInPixels(SDL_Window* window, int& width, int& height) {
    width = 0;
    height = 0;
    if (!window) return;
    // The drawable size is in pixels, which can exceed the window size on high pixel density
    // displays.
    SDL_Vulkan_GetDrawableSize(window, &width, &height);
    // A minimised window reports its restored size through SDL2; treat it as empty.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) {
        width = 0;
        height = 0;
    }
}

bool vulkanInstanceExtensions(SDL_Window* window, std::vector<std::string>& names) {
    names.clear();
    unsigned int count = 0;
    // Two-call pattern: the count comes first, and a count of zero counts as failure.
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr) || count == 0) return false;
    std::vector<const char*> raw(count);
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, raw.data())) return false;
    // The names belong to SDL and are copied into strings.
    for (unsigned int i = 0; i < count; ++i) names.emplace_back(raw[i]);
    return !names.empty();
}

bool createVulkanSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR& surface) {
    // Cleared first, so a failed creation leaves the handle null.
    surface = VK_NULL_HANDLE;
    return SDL_Vulkan_CreateSurface(window, instance, &surface) == SDL_TRUE;
}

std::optional<std::string> basePath() {
    // SDL allocates the path, so it is copied and then freed with SDL_free. A null or empty path
    // answers nullopt.
    char* raw = SDL_GetBasePath();
    if (!raw) return std::nullopt;
    std::string path(raw);
    SDL_free(raw);
    if (path.empty()) return std::nullopt;
    return path;
}

namespace {

void translateEvent(const SDL_Event& raw, Event& event) {
    // Reset first, so fields from a previous event never carry over into this one.
    event = Event{};
    event.raw = raw;
    switch (raw.type) {
    case SDL_QUIT:
        event.kind = Event::Kind::Quit;
        break;
    // Window events other than close and the two size changes keep the kind of a freshly built
    // Event.
    case SDL_WINDOWEVENT:
        if (raw.window.event == SDL_WINDOWEVENT_CLOSE) {
            event.kind = Event::Kind::WindowClose;
        } else if (raw.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   raw.window.event == SDL_WINDOWEVENT_RESIZED) {
            event.kind = Event::Kind::WindowResized;
        }
        break;
    case SDL_DROPFILE:
        event.kind = Event::Kind::DropFile;
        // The dropped path's memory is the application's to free, so it is copied into droppedFile
        // and released here.
        if (raw.drop.file) {
            event.droppedFile = raw.drop.file;
            SDL_free(raw.drop.file);
        }
        // The copy of the pointer in raw is cleared, so no later reader touches the released
        // memory.
        event.raw.drop.file = nullptr;
        break;
    case SDL_MOUSEMOTION:
        event.kind = Event::Kind::MouseMotion;
        event.x = static_cast<float>(raw.motion.x);
        event.y = static_cast<float>(raw.motion.y);
        event.relX = static_cast<float>(raw.motion.xrel);
        event.relY = static_cast<float>(raw.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        event.kind = raw.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::MouseButtonDown : Event::Kind::MouseButtonUp;
        event.x = static_cast<float>(raw.button.x);
        event.y = static_cast<float>(raw.button.y);
        event.button = raw.button.button;
        break;
    case SDL_MOUSEWHEEL:
        // Scroll amounts are not translated; they remain in event.raw.
        event.kind = Event::Kind::MouseWheel;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        event.kind = raw.type == SDL_KEYDOWN ? Event::Kind::KeyDown : Event::Kind::KeyUp;
        // Reports the key code, which follows the keyboard layout, not the scancode.
        event.key = raw.key.keysym.sym;
        event.repeat = raw.key.repeat != 0;
        break;
    default:
        break;
    }
}

} // namespace

bool pollEvent(Event& event) {
    SDL_Event raw;
    if (!SDL_PollEvent(&raw)) return false;
    translateEvent(raw, event);
    return true;
}

// Same as the overload above, but through the frame queue, so false can also mean the current
// frame's events have ended.
bool pollEvent(FrameEventQueue& queue, Event& event) {
    SDL_Event raw;
    if (!queue.poll(raw)) return false;
    translateEvent(raw, event);
    return true;
}

void preciseDelayNs(std::uint64_t nanoseconds) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed before sleeping, so oversleeping only shortens or skips the spin.
    const auto deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    // Sleep through all but the last ~1.5 ms, then spin with yields.
    constexpr std::uint64_t spinWindow = 1'500'000;
    // Example: 5 ms sleeps for 3.5 ms and then yields until the deadline. 1 ms does not sleep at
    // all and only spins.
    if (nanoseconds > spinWindow) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds - spinWindow));
    }
    while (Clock::now() < deadline) std::this_thread::yield();
}

} // namespace halvek::platform
