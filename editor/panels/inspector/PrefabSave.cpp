// Saving the selected entity as a prefab, and the Inspector's button for it.
#include "editor/panels/inspector/PrefabSave.h"

#include <exception>
#include <string>

#include <imgui.h>

#include "editor/commands/AssetRescan.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/services/SafeFileName.h"
#include "editor/state/EditorState.h"
#include "engine/core/FolderConfinement.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

std::filesystem::path prefabPathFor(const std::filesystem::path& assetRoot, std::string_view entityName) {
    // A name of only dots and blanks would make a hidden or oddly named file
    // (Windows drops trailing dots); it is saved as "prefab" like an empty one.
    const bool blank = entityName.find_first_not_of(". ") == std::string_view::npos;
    return assetRoot / "prefabs" / std::filesystem::path(safeFileName(blank ? "" : entityName, "prefab", ".fwprefab"));
}

void saveEntityAsPrefab(EditorState& state, const Entity& entity) {
    const std::filesystem::path target = prefabPathFor(state.assetRoot, entity.name);
    try {
        // A link planted in the prefab folder must not carry the save out of the assets.
        requireTargetInside(state.assetRoot, target);
        savePrefab(entity, target);
    } catch (const std::exception& e) {
        state.statusText = e.what();
        return;
    }
    const std::string saved = "Prefab saved: " + target.string();
    if (rescanAssets(state)) {
        state.statusText = saved;
    } else {
        state.statusText = saved + " | " + state.statusText;
    }
}

namespace inspector {

void drawPrefabSection(EditorState& state, Entity& entity) {
    ImGui::Separator();
    if (ImGui::Button(state.tr("action.prefab"))) saveEntityAsPrefab(state, entity);
}

} // namespace inspector
} // namespace halvek
