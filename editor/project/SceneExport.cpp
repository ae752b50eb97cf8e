// Scene export into the exports folder under the engine root.
#include "editor/project/SceneExport.h"

#include <exception>
#include <filesystem>
#include <string>

#include <fcntl.h>

#include "editor/services/SafeFileName.h"
#include "editor/state/EditorState.h"
#include "engine/core/FolderConfinement.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

std::filesystem::path sceneExportPath(const std::filesystem::path& engineRoot, std::string_view sceneName) {
    return engineRoot / "exports" / safeFileName(sceneName, "scene", ".fwscene");
}

void exportScene(EditorState& state) {
    // Every failure, from making the folder to writing the file, ends as a status message instead
    // of an exception leaving this function.
    try {
        const std::filesystem::path path = sceneExportPath(state.engineRoot, state.scene.name());
        (void)openFolderAlongTrustedLinks(AT_FDCWD, path.parent_path(), true);
        // The check runs before saveScene writes anything.
        requireTargetInside(path.parent_path(), path);
        saveScene(state.scene, path);
        state.statusText = "Export scény: " + path.string();
    } catch (const std::exception& e) {
        state.statusText = std::string("Export selhal: ") + e.what();
    }
}

} // namespace halvek
