// Scene export into the exports folder under the engine root.
#include "editor/project/SceneExport.h"

#include "editor/state/EditorState.h"

namespace halvek {

void exportScene(EditorState&) {}

} // namespace halvek
