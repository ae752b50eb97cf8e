// Asset placement and file import: files dropped on the window are copied into
// the imported folder and placed in the scene.
#pragma once

#include <filesystem>

namespace halvek {

struct EditorState;

// Imports one file dropped on the window.
void importDroppedFile(EditorState& state, const std::filesystem::path& file);

} // namespace halvek
