// Item lookup by window name and by hovering.
#include "PanelTestSupport.h"

namespace halvek::test {

// Scans every window in the context's order and returns the first whose name contains part.
ImGuiWindow* findWindowContaining(const std::string& part) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* window : g.Windows) {
        if (std::string(window->Name).find(part) != std::string::npos) return window;
    }
    return nullptr;
}

// Scans a grid of points, rows 4 px apart and columns 60 px apart, running one frame per point. It
// also checks the previous frame's hovered id, because a hover may only register one frame late.
ImVec2 findItemByHover(ImGuiWindow* window, ImGuiID id, const std::function<void()>& frame) {
    for (float y = window->Pos.y + 2.0f; y < window->Pos.y + window->Size.y; y += 4.0f) {
        for (float x = window->Pos.x + 10.0f; x < window->Pos.x + window->Size.x; x += 60.0f) {
            setMouse(ImVec2(x, y), false);
            frame();
            if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame == id || ImGui::GetCurrentContext()->HoveredId == id) {
                return ImVec2(x, y);
            }
        }
    }
    return ImVec2(-1.0f, -1.0f);
}

// The mouse position and the state of button 0 stay as set until the next call.
void setMouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
}

} // namespace halvek::test
