// Edit-mode tools over the viewport: weight painting, the gizmo and click picking.
#pragma once

#include <array>
#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;

// The weight brush on the selected character (brush tool 3).
void applyWeightPainting(EditorState& state, const InputState& input, const RenderFrame& frame);
// Move or rotate handles on the selected entity (brush tool 0), drawn on the
// viewport's surface only and taking the mouse only there.
void updateGizmo(EditorState& state, const InputState& input, const RenderFrame& frame);
// Selects the entity under a left click made in select mode this frame.
void applyClickPicking(EditorState& state, const RenderFrame& frame);

// World length of the gizmo handles: 9% of the distance to the eye, at least 0.8 m.
float gizmoHandleLength(const glm::vec3& entityPosition, const glm::vec3& eye);
// The handle (1 X, 2 Y, 3 Z) nearest the mouse within 7 pixels, 0 for none;
// the earlier axis wins a tie.
std::uint32_t gizmoHoveredAxis(const glm::vec2& mouse, const glm::vec2& origin, const std::array<glm::vec2, 3>& tips);

} // namespace halvek
