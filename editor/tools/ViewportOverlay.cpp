// The viewport window's draw list, clipped to the surface, for the tools' marks.
#include "editor/tools/ViewportOverlay.h"

#include <glm/common.hpp>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/state/EditorState.h"

namespace halvek {

void rememberViewportSurface(EditorState& state, const glm::vec2& surfaceMin, const glm::vec2& surfaceMax) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 clipMin = window->DrawList->GetClipRectMin();
    const ImVec2 clipMax = window->DrawList->GetClipRectMax();
    state.viewportOverlayWindow = window->ID;
    state.viewportOverlayMin = glm::max(surfaceMin, glm::vec2(clipMin.x, clipMin.y));
    state.viewportOverlayMax = glm::max(state.viewportOverlayMin, glm::min(surfaceMax, glm::vec2(clipMax.x, clipMax.y)));
}

ViewportOverlay::ViewportOverlay(const EditorState& state) {
    if (state.viewportOverlayWindow == 0) return;
    ImGuiWindow* window = ImGui::FindWindowByID(state.viewportOverlayWindow);
    // Only a window drawn in this frame has its draw list in this frame's output.
    if (window == nullptr || !window->Active) return;
    draw_ = window->DrawList;
    min_ = state.viewportOverlayMin;
    max_ = state.viewportOverlayMax;
    hovered_ = state.viewportHovered;
    draw_->PushClipRect(ImVec2(min_.x, min_.y), ImVec2(max_.x, max_.y), false);
}

ViewportOverlay::~ViewportOverlay() {
    if (draw_ != nullptr) draw_->PopClipRect();
}

bool ViewportOverlay::takesMouse(const glm::vec2& mouse) const {
    return draw_ != nullptr && hovered_ && mouse.x >= min_.x && mouse.y >= min_.y && mouse.x < max_.x &&
           mouse.y < max_.y;
}

} // namespace halvek
