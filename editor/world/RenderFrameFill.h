// The render frame fill: camera, light, sky, sky bodies, markers, terrain tiles
// and meshes of one frame.
#pragma once

#include "render/api/RenderFrame.h"

namespace halvek {

struct EditorState;

// The frame's camera from the player (play mode) or the edit camera.
void writeFrameCamera(EditorState& state, RenderFrame& frame);
// Everything else the frame draws.
void fillRenderFrame(EditorState& state, RenderFrame& frame);

} // namespace halvek
