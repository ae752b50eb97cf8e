// A sky body's mesh slot of the World panel.
#include "editor/panels/CelestialMeshSlot.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/services/AssetPath.h"
#include "editor/state/EditorState.h"

namespace halvek {

void drawCelestialMeshSlot(EditorState& state, const char* label, std::string& meshPath, const char* slotId) {
    // An empty path shows the default-model caption, and any other path shows only its file name.
    // For example, "assets/sky/sun.mesh" appears as "sun.mesh".
    const std::string shown =
        meshPath.empty() ? std::string("výchozí model") : std::filesystem::path(meshPath).filename().string();
    ImGui::Text("%s: %s", label, shown.c_str());
    // A button goes beside the text only when its caption fits there whole.
    const float padding = ImGui::GetStyle().FramePadding.x * 2.0f;
    constexpr const char* kDropCaption = "Přetáhni sem Mesh";
    if (!meshPath.empty()) {
        // The "##" suffix gives each slot's reset button its own ID while every slot shows the
        // same caption. CalcTextSize is told to hide text after "##", so only the visible part is
        // measured.
        const std::string reset = std::string("Vrátit výchozí##") + slotId;
        sameLineIfFits(ImGui::CalcTextSize(reset.c_str(), nullptr, true).x + padding);
        if (ImGui::SmallButton(reset.c_str())) meshPath.clear();
    } else {
        sameLineIfFits(ImGui::CalcTextSize(kDropCaption).x + padding);
    }
    // The drop button's caption is the same in every slot, so the slot ID scopes it and keeps the
    // drop targets of the sun, moon and star rows apart.
    ImGui::PushID(slotId);
    // The button spans whatever width is left. Beside the text it fills the rest of the line; on
    // its own line it spans the whole window.
    ImGui::Button(kDropCaption, ImVec2(ImGui::GetContentRegionAvail().x, 24.0f));
    if (ImGui::BeginDragDropTarget()) {
        const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kAssetIndexPayload);
        // Only a payload of exactly one 32-bit index is read.
        if (payload != nullptr && payload->Data != nullptr &&
            payload->DataSize == static_cast<int>(sizeof(std::int32_t))) {
            std::int32_t index = 0;
            std::memcpy(&index, payload->Data, sizeof index);
            // The dropped index is checked against the current asset list and its kind before it
            // is used.
            if (index >= 0 && static_cast<std::size_t>(index) < state.assets.size() &&
                state.assets[static_cast<std::size_t>(index)].kind == AssetKind::Mesh) {
                meshPath = storedAssetPath(state.engineRoot, state.assets[static_cast<std::size_t>(index)].path);
                state.statusText = std::string(label) + " používá vlastní model";
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::PopID();
}

} // namespace halvek
