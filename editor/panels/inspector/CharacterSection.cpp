// Inspector section of a character: controller values, the weight-paint
// settings of a skinned mesh and the way into the model and skeleton editor.
#include <cstddef>

#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"
#include "engine/assets/import/MeshAsset.h"

namespace halvek::inspector {

namespace {
// rigSource is taken from the mesh path once, when the component is added. A later change of mesh
// does not update it.
CharacterComponent addedCharacter(const std::string& rigSource) {
    CharacterComponent character;
    character.playerControlled = false;
    character.controllerEnabled = true;
    character.capsuleRadius = 0.35f;
    character.capsuleHeight = 1.8f;
    character.moveSpeed = 5.0f;
    character.sprintSpeed = 9.0f;
    character.jumpSpeed = 5.5f;
    character.rigSource = rigSource;
    return character;
}

void drawWeightPaint(EditorState& state, CharacterComponent& character, const MeshAsset& mesh) {
    sectionHeading("GPU Skinning / Weight Paint");
    const int boneCount = static_cast<int>(mesh.bones.size());
    // A bone remembered from another mesh is never painted with.
    if (state.paintBone < 0 || state.paintBone >= boneCount) state.paintBone = 0;
    ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.55f, 1.0f), "GPU skinning ACTIVE | %zu bones", mesh.bones.size());
    const char* shownBone = mesh.bones[static_cast<std::size_t>(state.paintBone)].name.c_str();
    if (ImGui::BeginCombo(columnLabel("Paint bone"), shownBone)) {
        for (int i = 0; i < boneCount; ++i) {
            // The id is pushed per index because Selectable takes its id from the label, and two
            // bones may share a name.
            ImGui::PushID(i);
            const bool selected = i == state.paintBone;
            if (ImGui::Selectable(mesh.bones[static_cast<std::size_t>(i)].name.c_str(), selected)) state.paintBone = i;
            // Gives keyboard focus to the current bone when the combo opens.
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    sliderFloat("Weight brush radius", state.weightBrushRadius, 6.0f, 180.0f, "%.0f px");
    sliderFloat("Target weight", state.targetWeight, 0.0f, 1.0f, "%.2f");
    ImGui::Checkbox("Erase weights", &state.eraseWeights);
    // Toggles brushTool between 3 and 0. Any other tool value switches to 3 on click.
    if (ImGui::Button(state.brushTool == 3 ? "✓ WEIGHT PAINT aktivní" : "Aktivovat WEIGHT PAINT")) {
        state.brushTool = state.brushTool == 3 ? 0 : 3;
    }
    // The button is evaluated first, and the && stops when there is nothing to clear, so an empty
    // clear pushes no undo step.
    if (buttonOnRow("Vyčistit weights") && !character.weightOverrides.empty()) {
        state.undoHistory.push("Vyčistit Weight Paint");
        character.weightOverrides.clear();
    }
    textDisabledWrapped("Persistent overrides: %zu | LMB ve Viewportu maluje vrcholy zvolené kosti",
                        character.weightOverrides.size());
}

// Opens the first asset that sameFile reports as the mesh's file. Without a mesh, or without a
// match, the editor stays closed and nothing is reported.
void openModelEditor(EditorState& state, const Entity& entity) {
    if (!entity.mesh) return;
    // The scene's path may be relative to the engine root, the asset list's are full.
    for (std::size_t i = 0; i < state.assets.size(); ++i) {
        if (state.gpuCache.sameFile(entity.mesh->path, state.assets[i].path.string())) {
            state.modelEditorAsset = static_cast<std::int32_t>(i);
            state.modelEditorOpen = true;
            return;
        }
    }
}
} // namespace

void drawCharacterSection(EditorState& state, Entity& entity) {
    sectionHeading("Character / model hráče");
    if (!entity.character) {
        // The button appears only on entities with a mesh, because the rig source is taken from
        // the mesh path.
        if (entity.mesh && ImGui::Button("Přidat Character komponentu")) {
            state.undoHistory.push("Přidat Character");
            entity.character = addedCharacter(entity.mesh->path);
        }
        return;
    }
    CharacterComponent& character = *entity.character;
    ImGui::Checkbox("Ovládat jako hráče", &character.playerControlled);
    ImGui::Checkbox("Character Controller", &character.controllerEnabled);
    dragFloat("Capsule radius", character.capsuleRadius, 0.01f, 0.05f, 2.0f, "%.3f");
    dragFloat("Capsule height", character.capsuleHeight, 0.01f, 0.2f, 5.0f, "%.3f");
    dragFloat("Rychlost", character.moveSpeed, 0.1f, 0.1f, 30.0f, "%.3f");
    dragFloat("Sprint", character.sprintSpeed, 0.1f, 0.1f, 50.0f, "%.3f");
    dragFloat("Skok", character.jumpSpeed, 0.1f, 0.1f, 30.0f, "%.3f");
    textWrapped("Rig/Skeleton source: %s", character.rigSource.empty() ? "<není>" : character.rigSource.c_str());
    if (entity.mesh) {
        // A null result or a mesh without bones skips the weight-paint block, which relies on at
        // least one bone.
        const MeshAsset* mesh = state.gpuCache.loadMeshCached(entity.mesh->path);
        if (mesh != nullptr && !mesh->bones.empty()) drawWeightPaint(state, character, *mesh);
    }
    if (ImGui::Button("Otevřít Model / Skeleton editor")) openModelEditor(state, entity);
}

} // namespace halvek::inspector
