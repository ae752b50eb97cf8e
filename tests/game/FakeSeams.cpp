// The fake renderer's record of each drawn frame.
#include "tests/game/FakeSeams.h"

#include <imgui_internal.h>

namespace halvek::test {

// Appends one Draw per call and returns drawResults at that draw's index, or true past its end, so
// drawResults {true, false} fails only the second draw.
bool FakeRenderer::drawFrame(const RenderFrame&, bool withUi) {
    Draw draw;
    draw.withUi = withUi;
    if (withUi && ui) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            const std::string name = window->Name;
            // rfind at position 0 is a prefix test, so windows whose names start with "Debug##"
            // stay out of the set.
            if (window->Active && name.rfind("Debug##", 0) != 0) {
                draw.windows.insert(name);
            }
        }
        for (const ImDrawVert& vertex : ImGui::GetForegroundDrawList()->VtxBuffer) {
            if (vertex.col == IM_COL32(255, 255, 255, 255)) {
                draw.flashWhite = true;
            }
        }
    }
    draws.push_back(draw);
    const std::size_t index = draws.size() - 1;
    return index < drawResults.size() ? drawResults[index] : true;
}

} // namespace halvek::test
