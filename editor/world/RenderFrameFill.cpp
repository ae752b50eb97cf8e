// The render frame fill: camera, light, sky, sky bodies, markers, terrain tiles
#include "editor/world/RenderFrameFill.h"

#include "editor/state/EditorState.h"

namespace halvek {

void writeFrameCamera(EditorState&, RenderFrame&) {}
void fillRenderFrame(EditorState&, RenderFrame&) {}

} // namespace halvek
