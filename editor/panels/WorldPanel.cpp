// The World panel: sky, day clock, sun, moon, stars and world bounds. The day
#include "editor/panels/WorldPanel.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawWorldPanel(EditorState& state, float) {
    PanelScope panel(state, EditorPanel::World);
}

} // namespace halvek
