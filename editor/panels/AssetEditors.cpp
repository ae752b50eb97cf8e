// The texture editor and the model/skeleton editor windows.
#include "editor/panels/AssetEditors.h"

#include "editor/state/EditorState.h"

namespace halvek {

void drawTextureEditor(EditorState&) {}
void drawModelEditor(EditorState&) {}

} // namespace halvek
