// Window lookup by name and item lookup by hovering in the headless UI.
#include "tests/support/ItemSearch.h"

namespace halvek::test {

namespace {

constexpr float kRowStep = 3.0f;

// Scans the rows of `window` from the top; on each row the columns from `left`
// to the right edge, `columnStep` apart (0: only `left`).
ImVec2 scanForHover(const ImGuiWindow* window, float left, float columnStep, ImGuiID id,
                    const std::function<void()>& frame) {
    const float right = window->Pos.x + window->Size.x;
    const float bottom = window->Pos.y + window->Size.y;
    for (float y = window->Pos.y + 2.0f; y < bottom; y += kRowStep) {
        for (float x = left; x < right; x += columnStep) {
            setMouse(ImVec2(x, y), false);
            frame();
            // The frame just run decides: the previous frame's hover may be
            // left over from where the mouse was before the scan.
            if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
            if (columnStep <= 0.0f) break;
        }
    }
    return ImVec2(-1.0f, -1.0f);
}

} // namespace

ImGuiWindow* findWindowContaining(const std::string& part) {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string(window->Name).find(part) != std::string::npos) return window;
    }
    return nullptr;
}

ImVec2 findItemByHover(const ImGuiWindow* window, ImGuiID id, const std::function<void()>& frame) {
    return scanForHover(window, window->Pos.x + 10.0f, 60.0f, id, frame);
}

ImVec2 findItemInColumn(const ImGuiWindow* window, float x, ImGuiID id, const std::function<void()>& frame) {
    return scanForHover(window, x, 0.0f, id, frame);
}

void setMouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
}

void clickInPlace(const std::function<void()>& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
}

} // namespace halvek::test
