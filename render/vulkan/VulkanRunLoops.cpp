// The editor run loop: SDL events into an InputState, one UI frame around the
// frame callback, the frame's draw, the window title and the frame-rate limit.
#include "render/vulkan/VulkanContext.h"

#include <algorithm>
#include <chrono>

#include <imgui.h>

#include "engine/core/GpuWaitWatch.h"
#include "platform/window/PlatformWindow.h"
#include "render/vulkan/FramePacing.h"
#include "render/vulkan/GpuWaits.h"
#include "render/vulkan/ItemListRelease.h"

namespace halvek {

namespace {
using Clock = std::chrono::steady_clock;

std::int64_t nanosecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Captured: relative mouse mode and grab on, cursor hidden; released: the opposite.
void applyMouseCapture(SDL_Window* window, bool captured) {
    SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowGrab(window, captured ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(captured ? SDL_DISABLE : SDL_ENABLE);
}

bool isMouseEvent(platform::Event::Kind kind) {
    return kind == platform::Event::Kind::MouseMotion || kind == platform::Event::Kind::MouseButtonDown ||
           kind == platform::Event::Kind::MouseButtonUp || kind == platform::Event::Kind::MouseWheel;
}
} // namespace

int VulkanContext::runEditor(const FrameCallback& callback) {
    if (!initialized_ || !callback) return 2;
    if (!initImGui()) return 4;

    bool captured = false;
    applyMouseCapture(gpu_.window(), false);
    Clock::time_point previous = Clock::now();
    bool firstFrame = true;
    // A key or button changes state at most once a frame, so a press and its
    // release within one slow frame still reach the UI.
    platform::FrameEventQueue events;

    for (;;) {
        const Clock::time_point frameStart = Clock::now();
        const std::int64_t sincePrevious = nanosecondsBetween(previous, frameStart);
        const float dt = clampedFrameSeconds(sincePrevious);
        previous = frameStart;
        // The GPU's wait comes first: input, arrived textures and the UI are
        // taken after it, as close to the draw as they can be.
        beginFrame();
        if (gpuWaitState().gpuFailed.load()) return kGpuStallExitCode;

        InputState input;
        input.realFrameSeconds = firstFrame ? 0.0f : realFrameSeconds(sincePrevious);
        firstFrame = false;
        platform::Event event;
        while (platform::pollEvent(events, event)) {
            // While the mouse is captured the UI sees no mouse events; keys still reach it.
            if (!(captured && isMouseEvent(event.kind))) processUiEvent(event.raw);
            switch (event.kind) {
            case platform::Event::Kind::Quit:
            case platform::Event::Kind::WindowClose:
                // The frame ends the run, once nothing unsaved holds it back.
                input.closeRequested = true;
                break;
            case platform::Event::Kind::DropFile:
                if (!event.droppedFile.empty()) input.droppedFiles.push_back(event.droppedFile);
                break;
            case platform::Event::Kind::MouseMotion:
                input.lookDeltaX += event.relX * config_.mouseSensitivity;
                input.lookDeltaY += event.relY * config_.mouseSensitivity * (config_.invertMouseY ? -1.0f : 1.0f);
                input.mouseX = event.x;
                input.mouseY = event.y;
                break;
            case platform::Event::Kind::MouseButtonDown:
                if (event.button == SDL_BUTTON_LEFT) {
                    input.leftClick = true;
                    input.mouseX = event.x;
                    input.mouseY = event.y;
                } else if (event.button == SDL_BUTTON_RIGHT) {
                    input.rightClick = true;
                    input.mouseX = event.x;
                    input.mouseY = event.y;
                }
                break;
            case platform::Event::Kind::KeyDown:
                if (event.repeat) break;
                if (event.key == SDLK_ESCAPE) input.escapePressed = true;
                if (event.key == SDLK_SPACE) input.jumpPressed = true;
                break;
            default:
                break;
            }
        }

        // SIGTERM and SIGHUP end the editor without asking; the program keeps
        // unsaved work in a recovery file.
        if (gpuWaitState().stopRequested.load()) input.quit = true;

        int width = 0;
        int height = 0;
        platform::windowSizeInPixels(gpu_.window(), width, height);
        input.windowWidth = std::max(width, 1);
        input.windowHeight = std::max(height, 1);
        int mouseX = 0;
        int mouseY = 0;
        SDL_GetMouseState(&mouseX, &mouseY);
        input.mouseX = static_cast<float>(mouseX);
        input.mouseY = static_cast<float>(mouseY);
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        input.keyW = keys[SDL_SCANCODE_W] != 0;
        input.keyS = keys[SDL_SCANCODE_S] != 0;
        input.keyA = keys[SDL_SCANCODE_A] != 0;
        input.keyD = keys[SDL_SCANCODE_D] != 0;
        input.keyShift = keys[SDL_SCANCODE_LSHIFT] != 0 || keys[SDL_SCANCODE_RSHIFT] != 0;

        if (input.quit) {
            waitForDeviceIdleWatched(gpu_.device());
            return 0;
        }

        ImGuiIO& io = ImGui::GetIO();
        if (captured) {
            io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
        } else {
            io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
        }
        beginUiFrame();
        ImGui::NewFrame();

        RenderFrame frame;
        const bool keepRunning = callback(dt, input, frame);

        if (frame.captureMouse != captured) {
            applyMouseCapture(gpu_.window(), frame.captureMouse);
            captured = frame.captureMouse;
        }
        if (!keepRunning) {
            ImGui::EndFrame();
            waitForDeviceIdleWatched(gpu_.device());
            return 0;
        }
        ImGui::Render();
        // SDL's text input is global: it follows the UI each frame, so text
        // fields keep receiving characters whatever else switched it off.
        syncTextInputWithUi();

        // A frame the GPU did not finish (or a lost device) has its own code.
        if (!drawFrame(&frame)) return gpuWaitState().gpuFailed.load() ? kGpuStallExitCode : 3;
        if (!frame.windowTitle.empty()) platform::setTitle(gpu_.window(), frame.windowTitle);
        // The record's own item list goes the same way as the drawn frame's candidates.
        releaseItemListOnWorker(frame.drawItems);

        const std::uint64_t sleep =
            frameLimitSleepNs(config_.frameRateLimit, nanosecondsBetween(frameStart, Clock::now()));
        if (sleep > 0) platform::preciseDelayNs(sleep);
    }
}

} // namespace halvek
