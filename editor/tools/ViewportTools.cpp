// Edit-mode tools over the viewport: weight painting, the gizmo and click picking.
#include "editor/tools/ViewportTools.h"

#include "editor/state/EditorState.h"

namespace halvek {

void applyWeightPainting(EditorState&, const InputState&, const RenderFrame&) {}
void updateGizmo(EditorState&, const InputState&, const RenderFrame&) {}
void applyClickPicking(EditorState&, const RenderFrame&) {}

} // namespace halvek
