// The content browser: folders and assets of the asset folder.
#include "editor/panels/ContentBrowser.h"

#include "editor/frame/DockLayout.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawContentBrowser(EditorState& state) {
    PanelScope panel(state, EditorPanel::Assets);
}

} // namespace halvek
