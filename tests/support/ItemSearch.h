// Finding windows and items of the headless UI: windows by a part of their
// name, items by moving the mouse until the UI reports them hovered.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

namespace halvek::test {

// The first window whose name contains `part` (child windows are named after
// their parent), or null.
ImGuiWindow* findWindowContaining(const std::string& part);

// Moves the mouse over `window` row by row (3 px apart), on each row from
// 10 px inside the left edge in steps of 60 px, and runs `frame` after each
// move until the item `id` is hovered in the frame just run. Returns where it
// was hovered, or (-1, -1).
ImVec2 findItemByHover(const ImGuiWindow* window, ImGuiID id, const std::function<void()>& frame);

// The same down the one column at screen position `x` of `window`.
ImVec2 findItemInColumn(const ImGuiWindow* window, float x, ImGuiID id, const std::function<void()>& frame);

// Mouse button 0 state and position for the next frames.
void setMouse(ImVec2 position, bool down);

// Presses and releases mouse button 0 where the mouse is, one frame each.
void clickInPlace(const std::function<void()>& frame);

} // namespace halvek::test
