// The Viewport panel: the surface the scene is drawn on, its tools and the
#include "editor/panels/ViewportPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawViewportPanel(EditorState& state, const InputState&) {
    PanelScope panel(state, EditorPanel::Viewport);
}
void updateViewportCamera(EditorState&, float, const InputState&) {}

} // namespace halvek
