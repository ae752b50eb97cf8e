// The texture editor and the model/skeleton editor windows.
#pragma once

namespace halvek {

struct EditorState;

void drawTextureEditor(EditorState& state);
void drawModelEditor(EditorState& state);

} // namespace halvek
