// Asset placement and file import: files dropped on the window are copied into
#include "editor/world/AssetPlacement.h"

#include "editor/state/EditorState.h"

namespace halvek {

void importDroppedFile(EditorState&, const std::filesystem::path&) {}

} // namespace halvek
