// The Viewport panel: the surface the scene is drawn on, its tools and the
// editor's fly camera.
#pragma once

#include "render/api/InputState.h"

namespace halvek {

struct EditorState;

void drawViewportPanel(EditorState& state, const InputState& input);
// The focus key and, in edit mode, the fly camera (after the panels).
void updateViewportCamera(EditorState& state, float dt, const InputState& input);

} // namespace halvek
