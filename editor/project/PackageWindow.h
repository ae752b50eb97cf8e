// The Build/Package window and the background packaging job.
#pragma once

namespace halvek {

struct EditorState;

void openPackageWindow(EditorState& state);
void drawPackageWindow(EditorState& state);

} // namespace halvek
