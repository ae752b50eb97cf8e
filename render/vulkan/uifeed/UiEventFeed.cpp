// The UI library's SDL backend fed with each event's own modifiers, buttons
// and position.
#include "render/vulkan/uifeed/UiEventFeed.h"

#include <array>

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

namespace halvek {
namespace {

// What this frame's mouse events said (there is one UI context at a time).
struct FedMouse {
    std::array<bool, 3> changed{};  // left, right, middle
    std::array<bool, 3> down{};
    bool moved = false;
    ImVec2 position{};
};

FedMouse fed;

int uiButton(Uint8 sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

} // namespace

bool feedUiEvent(const SDL_Event& event) {
    const bool used = ImGui_ImplSDL2_ProcessEvent(&event);
    ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const Uint16 mod = event.key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int button = uiButton(event.button.button);
        if (button >= 0) {
            fed.changed[static_cast<std::size_t>(button)] = true;
            fed.down[static_cast<std::size_t>(button)] = event.type == SDL_MOUSEBUTTONDOWN;
        }
        fed.moved = true;
        fed.position = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        break;
    }
    case SDL_MOUSEMOTION:
        fed.moved = true;
        fed.position = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        break;
    default:
        break;
    }
    return used;
}

void applyUiEventState() {
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t i = 0; i < fed.changed.size(); ++i) {
        if (fed.changed[i]) io.MouseDown[i] = fed.down[i];
    }
    // SDL sends the window mouse events only while the mouse is over it or
    // held by it, so their position stands whatever SDL's focus says now.
    if (fed.moved) io.MousePos = fed.position;
    fed = FedMouse{};
}

} // namespace halvek
