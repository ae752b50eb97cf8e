// The Build/Package window and the background packaging job.
#include "editor/project/PackageWindow.h"

#include "editor/state/EditorState.h"

namespace halvek {

void openPackageWindow(EditorState&) {}
void drawPackageWindow(EditorState&) {}

} // namespace halvek
