// The engine's window and event layer. It hides the SDL version behind a few
// calls shaped like the ones the renderer needs; SDL types stay inside
// platform/ and render/.
#pragma once

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/FrameEventQueue.h"

namespace halvek::platform {

// SDL's last error text.
std::string lastError();

// Starts SDL's video subsystem. `startedHere` tells whether this call did it
// (false when it was already running).
bool startVideo(bool& startedHere, std::string& error);
bool videoRunning();
// Stops the video subsystem and, when nothing else of SDL runs, SDL itself.
void stopVideo();

struct WindowDesc {
    std::string title;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool hidden = false;
    bool resizable = true;
    bool highPixelDensity = true;
};

// A Vulkan-capable window, or null with SDL's error in lastError().
SDL_Window* createWindow(const WindowDesc& desc);
void destroyWindow(SDL_Window* window);
bool setFullscreen(SDL_Window* window, bool fullscreen);
void setTitle(SDL_Window* window, const std::string& title);
bool setWindowSize(SDL_Window* window, int width, int height);
void centreWindow(SDL_Window* window);

// The drawable size in pixels (what the swapchain must match).
void windowSizeInPixels(SDL_Window* window, int& width, int& height);

// The instance extensions the window's surface needs; false when SDL fails or
// names none.
bool vulkanInstanceExtensions(SDL_Window* window, std::vector<std::string>& names);
bool createVulkanSurface(SDL_Window* window, VkInstance instance, VkSurfaceKHR& surface);

// The folder of the executable with a trailing separator, when SDL knows it.
std::optional<std::string> basePath();

// One input or window event, already sorted into the kinds the run loops use.
struct Event {
    enum class Kind {
        Quit,
        WindowClose,
        DropFile,
        MouseMotion,
        MouseButtonDown,
        MouseButtonUp,
        MouseWheel,
        KeyDown,
        KeyUp,
        WindowResized,
        Other,
    };
    Kind kind = Kind::Other;
    std::string droppedFile;       // DropFile
    float x = 0.0f, y = 0.0f;      // mouse position
    float relX = 0.0f, relY = 0.0f; // MouseMotion
    int button = 0;                // 1 left, 2 middle, 3 right
    SDL_Keycode key = 0;           // KeyDown / KeyUp
    bool repeat = false;           // KeyDown
    SDL_Event raw{};               // for the UI library's SDL backend
};

// Takes the next pending event; false when none is waiting.
bool pollEvent(Event& event);
// Takes the next event of this frame through `queue` (see FrameEventQueue).
bool pollEvent(FrameEventQueue& queue, Event& event);

// Sleeps for the given nanoseconds: a coarse sleep followed by a short spin so
// that the wake-up lands close to the deadline.
void preciseDelayNs(std::uint64_t nanoseconds);

} // namespace halvek::platform
