// The content browser: folders and assets of the asset folder.
#pragma once

namespace halvek {

struct EditorState;

void drawContentBrowser(EditorState& state);

} // namespace halvek
