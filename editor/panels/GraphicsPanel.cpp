// The Graphics panel: quality profile, frame-rate cap, ray tracing and upscaling.
#include "editor/panels/GraphicsPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawGraphicsPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Graphics);
}

} // namespace halvek
