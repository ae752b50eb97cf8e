// Scene export into the exports folder under the engine root.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvek {

struct EditorState;

// "<engine root>/exports/<scene name as one safe file name>.fwscene"; an
// empty name exports as "scene.fwscene".
std::filesystem::path sceneExportPath(const std::filesystem::path& engineRoot, std::string_view sceneName);

// Writes the current scene there (creating the folder); the status line says
// where, or why it failed.
void exportScene(EditorState& state);

} // namespace halvek
