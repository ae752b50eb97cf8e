// Edit-mode tools over the viewport: weight painting, the gizmo and click picking.
#include "editor/tools/ViewportTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include <glm/geometric.hpp>
#include <imgui.h>

#include "editor/commands/SceneCommands.h"
#include "editor/services/QualityProfiles.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportOverlay.h"

namespace halvek {

namespace {
// Colours and label of one gizmo axis. kAxes is indexed by axis number minus one.
struct AxisStyle {
    ImU32 normal;
    ImU32 hovered;
    const char* letter;
};
const std::array<AxisStyle, 3> kAxes{{
    {IM_COL32(230, 65, 65, 255), IM_COL32(255, 120, 120, 255), "X"},
    {IM_COL32(65, 220, 90, 255), IM_COL32(140, 255, 140, 255), "Y"},
    {IM_COL32(65, 120, 235, 255), IM_COL32(130, 175, 255, 255), "Z"},
}};

glm::vec2 mousePosition() {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    return glm::vec2(mouse.x, mouse.y);
}

// tool is the brushTool value the caller needs. No tool acts while playing or with the viewport
// hidden.
bool editToolActive(const EditorState& state, int tool) {
    return !state.playing && state.showViewport && state.brushTool == tool;
}
} // namespace

// Example: at 20 m from the eye the handles are 1.8 m long. At 5 m the 0.45 m result is raised to
// 0.8 m.
float gizmoHandleLength(const glm::vec3& entityPosition, const glm::vec3& eye) {
    return std::max(glm::length(entityPosition - eye) * 0.09f, 0.8f);
}

std::uint32_t gizmoHoveredAxis(const glm::vec2& mouse, const glm::vec2& origin, const std::array<glm::vec2, 3>& tips) {
    // Starting best at 7 means a mouse exactly 7 pixels from every handle picks nothing.
    float best = 7.0f;
    std::uint32_t axis = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const float distance = distanceToSegment2D(mouse, origin, tips[i]);
        if (distance < best) {
            best = distance;
            axis = i + 1;
        }
    }
    return axis;
}


void updateGizmo(EditorState& state, const InputState&, const RenderFrame& frame) {
    if (!editToolActive(state, 0)) return;
    Entity* entity = state.scene.findEntity(state.selectedEntityId);
    // Losing the selection ends any drag in progress.
    if (entity == nullptr) {
        state.gizmoDragAxis = 0;
        return;
    }
    const glm::vec3 position = entity->transform.position;
    const float length = gizmoHandleLength(position, frame.cameraPosition);
    auto project = [&](const glm::vec3& point) {
        return worldToScreen(point, frame.viewProjection, state.viewportOrigin, state.viewportSize);
    };
    const std::optional<glm::vec2> origin = project(position);
    const std::array<std::optional<glm::vec2>, 3> projected{project(position + glm::vec3(length, 0.0f, 0.0f)),
                                                             project(position + glm::vec3(0.0f, length, 0.0f)),
                                                             project(position + glm::vec3(0.0f, 0.0f, length))};
    // If the origin or any tip fails to project, the frame ends here with no handles drawn and no
    // drag step.
    if (!origin || !projected[0] || !projected[1] || !projected[2]) return;
    const std::array<glm::vec2, 3> tips{*projected[0], *projected[1], *projected[2]};

    const glm::vec2 mouse = mousePosition();
    // The handles show only on the viewport's surface, under any window above
    // it; a handle takes the mouse only where it can show, so a click on a
    // panel beside the viewport is the panel's.
    const ViewportOverlay overlay(state);
    const std::uint32_t hovered = overlay.takesMouse(mouse) ? gizmoHoveredAxis(mouse, *origin, tips) : 0;

    if (ImDrawList* draw = overlay.draw()) {
        const ImVec2 o(origin->x, origin->y);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const bool hot = hovered == i + 1;
            const ImU32 colour = hot ? kAxes[i].hovered : kAxes[i].normal;
            const ImVec2 tip(tips[i].x, tips[i].y);
            draw->AddLine(o, tip, colour, hot ? 5.0f : 3.0f);
            draw->AddCircleFilled(tip, 5.5f, colour);
            draw->AddText(ImVec2(tip.x + 5.0f, tip.y - 8.0f), colour, kAxes[i].letter);
        }
    }

    if (hovered != 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        // One undo step is pushed per drag, at its start, before any change to the entity.
        state.undoHistory.push(state.gizmoMode == 0 ? "Posun gizmem" : "Rotace gizmem");
        // The push replaced nothing in the list, but look the entity up again
        // rather than rely on that.
        entity = state.scene.findEntity(state.selectedEntityId);
        if (entity == nullptr) return;
        // The handle's screen vector gives the drag direction and its pixel length. The length is
        // kept at least 1 so the divisions below never divide by zero.
        const glm::vec2 handle = tips[hovered - 1] - *origin;
        const float pixels = std::max(glm::length(handle), 1.0f);
        state.gizmoDragAxis = hovered;
        state.gizmoStartPosition = entity->transform.position;
        state.gizmoStartRotation = entity->transform.rotationDegrees;
        state.gizmoStartMouse = mouse;
        state.gizmoHandleLength = length;
        state.gizmoAxisPixels = pixels;
        state.gizmoAxisScreenDir = handle / pixels;
        // Clearing the pending click keeps applyClickPicking from also treating this click as a
        // selection.
        state.viewportClickPending = false;
    }

    // Each frame computes the pose afresh from the start values and the total mouse travel along
    // the handle, so per-frame errors do not add up.
    if (state.gizmoDragAxis != 0 && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        markSceneEdited(state);
        const int axis = static_cast<int>(state.gizmoDragAxis) - 1;
        const float along = glm::dot(mouse - state.gizmoStartMouse, state.gizmoAxisScreenDir);
        if (state.gizmoMode == 0) {
            glm::vec3 unit(0.0f);
            unit[axis] = 1.0f;
            // Moving the mouse the handle's full on-screen length moves the entity one handle
            // length. With a 120 px, 2 m handle, 60 px along it moves 1 m.
            entity->transform.position =
                state.gizmoStartPosition + unit * (along / state.gizmoAxisPixels * state.gizmoHandleLength);
            state.statusText = "Posun gizmem: " + entity->name;
        } else {
            glm::vec3 rotation = state.gizmoStartRotation;
            // Rotation turns 0.55 degrees per pixel about the dragged axis, so 100 px adds 55
            // degrees.
            rotation[axis] += along * 0.55f;
            entity->transform.rotationDegrees = rotation;
            state.statusText = "Rotace gizmem: " + entity->name;
        }
        state.viewportClickPending = false;
    }
    if (state.gizmoDragAxis != 0 && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) state.gizmoDragAxis = 0;
}

void applyClickPicking(EditorState& state, const RenderFrame&) {
    // Only a pending click that the gizmo did not take is picked, and play mode never picks.
    if (!state.viewportClickPending || state.playing) return;
    // A viewport one pixel wide or tall, or smaller, gives no usable ray.
    if (state.viewportSize.x <= 1.0f || state.viewportSize.y <= 1.0f) return;
    // The ray comes from the camera's yaw and pitch and the mouse position within the viewport,
    // not from the frame's matrix.
    const glm::vec3 direction = screenPointToRay(state.viewportMouse.x, state.viewportMouse.y, state.viewportSize,
                                                 state.camera.yaw, state.camera.pitch);
    // Reach is the profile's draw distance plus 50, with a floor of 500. A draw distance of 300
    // gives 500, and 800 gives 850.
    const float reach = std::max(qualityProfileAt(state.qualityProfile).drawDistance + 50.0f, 500.0f);
    const std::optional<std::uint64_t> hit = pickEntity(state.scene, state.camera.position, direction, reach);
    if (hit) {
        state.selectedEntityId = *hit;
        if (const Entity* entity = state.scene.findEntity(*hit)) {
            state.statusText = "Vybráno ve Viewportu: " + entity->name;
        }
    } else {
        // A click that hits nothing clears the selection.
        state.selectedEntityId = 0;
        state.statusText = "Viewport: nic nevybráno";
    }
}

} // namespace halvek
