// The Hierarchy panel: one row per entity, selection, drag into the viewport
// and a per-row menu to focus, duplicate, snap or remove.
#include "editor/panels/HierarchyPanel.h"

#include <cstdint>
#include <string>

#include <imgui.h>

#include "editor/commands/EntityCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/panels/ViewportFocus.h"
#include "editor/play/PlayMode.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

namespace {
const char* rowMarker(const Entity& entity) {
    if (entity.playerStart) return "▶ ";
    if (entity.terrain) return "▰ ";
    if (entity.mesh) return "◆ ";
    return "";
}
} // namespace

void drawHierarchyPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Hierarchy);
    if (!panel) return;

    if (ImGui::Button("+ Entita")) state.selectedEntityId = state.scene.createEntity("New Entity").id;
    ImGui::SameLine();
    if (ImGui::Button("+ Hráč")) insertPlayerStart(state);
    ImGui::SameLine();
    ImGui::TextDisabled("%zu", state.scene.entities().size());
    ImGui::Separator();

    // Applied after the loop, so the list is not changed while it is walked.
    std::uint64_t duplicateId = 0;
    std::uint64_t removeId = 0;
    for (Entity& entity : state.scene.entities()) {
        const std::uint64_t id = entity.id;
        ImGuiTreeNodeFlags flags =
            ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth;
        if (id == state.selectedEntityId) flags |= ImGuiTreeNodeFlags_Selected;
        ImGui::TreeNodeEx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)), flags, "%s%s", rowMarker(entity),
                          entity.name.c_str());
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) state.selectedEntityId = id;
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            ImGui::SetDragDropPayload("HALVEK_ENTITY", &id, sizeof(id));
            ImGui::Text("Vložit kopii: %s", entity.name.c_str());
            ImGui::EndDragDropSource();
        }
        const std::string popup = "EntityContext##" + std::to_string(id);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(popup.c_str());
        if (ImGui::BeginPopup(popup.c_str())) {
            state.selectedEntityId = id;
            ImGui::TextDisabled("%s", entity.name.c_str());
            ImGui::Separator();
            if (ImGui::MenuItem("Zaměřit ve Viewportu", "F")) focusViewportOnSelection(state);
            if (ImGui::MenuItem("Duplikovat")) duplicateId = id;
            if (ImGui::MenuItem("Přichytit na terén")) snapEntityToTerrain(state, id);
            ImGui::Separator();
            if (ImGui::MenuItem("Odebrat ze světa")) removeId = id;
            ImGui::EndPopup();
        }
    }

    if (duplicateId != 0) duplicateEntityBeside(state, duplicateId);
    if (removeId != 0) removeEntityFromWorld(state, removeId);
}

} // namespace halvek
