// Finding and clicking items of the panels drawn in the headless UI.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace halvek::test {

// The window whose name contains `part` (child windows are named after
// their parent), or null.
ImGuiWindow* findWindowContaining(const std::string& part);

// Moves the mouse over `window` until the item `id` is hovered (running
// `frame` after each move); returns its position, or (-1, -1).
ImVec2 findItemByHover(ImGuiWindow* window, ImGuiID id, const std::function<void()>& frame);

// Mouse button 0 state and position for the next frames.
void setMouse(ImVec2 position, bool down);

} // namespace halvek::test
