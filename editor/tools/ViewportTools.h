// Edit-mode tools over the viewport: weight painting, the gizmo and click picking.
#pragma once

#include "render/api/InputState.h"
#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;

void applyWeightPainting(EditorState& state, const InputState& input, const RenderFrame& frame);
void updateGizmo(EditorState& state, const InputState& input, const RenderFrame& frame);
void applyClickPicking(EditorState& state, const RenderFrame& frame);

} // namespace halvek
