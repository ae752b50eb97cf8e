// Saving the selected entity as a prefab, and the Inspector's button for it.
#include "editor/panels/inspector/PrefabSave.h"

#include <exception>
#include <string>

#include <imgui.h>

#include "editor/commands/AssetRescan.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorStubs.h"
#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

std::filesystem::path prefabPathFor(const std::filesystem::path& assetRoot, std::string_view entityName) {
    std::string stem = sanitizeExportName(entityName);
    if (stem.find_first_not_of(". ") == std::string::npos) stem = "prefab";
    return assetRoot / "prefabs" / std::filesystem::path(stem + ".fwprefab");
}

void saveEntityAsPrefab(EditorState& state, const Entity& entity) {
    const std::filesystem::path target = prefabPathFor(state.assetRoot, entity.name);
    try {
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
