// The Hierarchy panel: one row per entity (only the rows on screen are
// submitted), selection, drag into the viewport and a per-row menu to focus,
// duplicate, snap or remove.
#include "editor/panels/HierarchyPanel.h"

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/commands/EntityCommands.h"
#include "editor/commands/SceneCommands.h"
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
// The row of the selection in scene order, or -1. The row found last is
// tried first, so a frame with the same selection costs no search.
int selectedRow(EditorState& state) {
    const std::vector<Entity>& entities = state.scene.entities();
    HierarchyListState& list = state.hierarchyList;
    if (state.selectedEntityId == 0) return -1;
    if (list.selectedRow >= 0 && static_cast<std::size_t>(list.selectedRow) < entities.size() &&
        entities[static_cast<std::size_t>(list.selectedRow)].id == state.selectedEntityId)
        return list.selectedRow;
    list.selectedRow = -1;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (entities[i].id == state.selectedEntityId) {
            list.selectedRow = static_cast<int>(i);
            break;
        }
    }
    return list.selectedRow;
}

// Whether the last item lies wholly inside the window's visible area.
bool lastItemWhollyShown() {
    const ImRect& clip = ImGui::GetCurrentWindow()->ClipRect;
    return clip.Contains(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}
} // namespace

void drawHierarchyPanel(EditorState& state) {
    PanelScope panel(state, EditorPanel::Hierarchy);
    if (!panel) return;

    if (ImGui::Button("+ Entita")) {
        state.selectedEntityId = state.scene.createEntity("New Entity").id;
        markSceneEdited(state);
    }
    ImGui::SameLine();
    if (ImGui::Button("+ Hráč")) insertPlayerStart(state);
    ImGui::SameLine();
    ImGui::TextDisabled("%zu", state.scene.entities().size());
    ImGui::Separator();

    // Only the rows that show are submitted. The selected row is always
    // submitted too: it carries the open context menu and the drag that
    // started on it, and it is where the list scrolls when the selection
    // came from elsewhere (a pick in the viewport, a new entity).
    const int selected = selectedRow(state);
    const bool selectionMoved = state.selectedEntityId != state.hierarchyList.shownSelection;
    state.hierarchyList.shownSelection = state.selectedEntityId;

    // Applied after the loop, so the list is not changed while it is walked.
    std::uint64_t duplicateId = 0;
    std::uint64_t removeId = 0;
    std::vector<Entity>& entities = state.scene.entities();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entities.size()));
    if (selected >= 0) clipper.ForceDisplayRangeByIndices(selected, selected + 1);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            Entity& entity = entities[static_cast<std::size_t>(row)];
            const std::uint64_t id = entity.id;
            ImGuiTreeNodeFlags flags =
                ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth;
            if (id == state.selectedEntityId) flags |= ImGuiTreeNodeFlags_Selected;
            ImGui::TreeNodeEx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)), flags, "%s%s",
                              rowMarker(entity), entity.name.c_str());
            if (row == selected && selectionMoved && !lastItemWhollyShown()) ImGui::SetScrollHereY(0.5f);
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
    }
    // A click or a context menu in the list is no reason to scroll.
    state.hierarchyList.shownSelection = state.selectedEntityId;

    if (duplicateId != 0) duplicateEntityBeside(state, duplicateId);
    if (removeId != 0) removeEntityFromWorld(state, removeId);
}

} // namespace halvek
