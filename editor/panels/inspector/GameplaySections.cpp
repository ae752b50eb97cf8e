// Inspector sections of the game's set-up pieces: the player start and the
// vegetation behaviour of a placed mesh.
#include <imgui.h>

#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek::inspector {

void drawPlayerStartSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.player"));
    if (!entity.playerStart) {
        // A new player start is enabled, snaps to the terrain, and has a 1.68 m eye height.
        if (ImGui::Button(state.tr("player.add"))) entity.playerStart = PlayerStartComponent{true, true, 1.68f};
        return;
    }
    PlayerStartComponent& start = *entity.playerStart;
    ImGui::Checkbox(state.tr("player.enabled"), &start.enabled);
    ImGui::Checkbox(state.tr("player.snap"), &start.snapToTerrain);
    dragFloat(state.tr("player.eye_height"), start.eyeHeight, 0.01f, 0.5f, 3.0f, "%.2f m");
    // The button is shown only while snapping is on. The undo step is pushed before the position
    // changes.
    if (start.snapToTerrain && ImGui::Button("Položit na terén")) {
        state.undoHistory.push("Přichytit Player Start");
        glm::vec3& position = entity.transform.position;
        // sampleTerrainHeight gives an optional value. Where no terrain lies under x and z, y
        // stays as it was, though the undo step has already been pushed.
        if (const auto height = sampleTerrainHeight(state.scene, position.x, position.z)) position.y = *height;
    }
    if (ImGui::Button("Odebrat Player Start")) {
        state.undoHistory.push("Odebrat Player Start");
        entity.playerStart.reset();
    }
}

void drawVegetationSection(EditorState& state, Entity& entity) {
    sectionHeading("Vegetace / interakce");
    if (!entity.vegetation) {
        // Vegetation can only be added to an entity that has a mesh.
        if (entity.mesh && ImGui::Button("Označit jako vegetaci")) {
            state.undoHistory.push("Přidat Vegetation");
            entity.vegetation = VegetationComponent{false, true, 0.12f, 1.0f, 100.0f, "none"};
        }
        return;
    }
    VegetationComponent& vegetation = *entity.vegetation;
    ImGui::Checkbox("Lze sklidit / vykácet", &vegetation.harvestable);
    ImGui::Checkbox("Pohyb ve větru", &vegetation.windMotion);
    // The wind values are kept while wind motion is off; they are only hidden.
    if (vegetation.windMotion) {
        sliderFloat("Síla větru", vegetation.windStrength, 0.0f, 0.75f, "%.3f");
        sliderFloat("Rychlost větru", vegetation.windSpeed, 0.05f, 5.0f, "%.3f");
    }
    // Hit points are shown only for harvestable vegetation, but their value is kept either way.
    if (vegetation.harvestable) dragFloat("HP objektu", vegetation.hitPoints, 1.0f, 1.0f, 10000.0f, "%.3f");
    // The 96-byte buffer keeps an edited interaction name to 95 bytes.
    textField("Interakce", vegetation.interaction, 96);
    if (ImGui::Button("Odebrat Vegetation")) {
        state.undoHistory.push("Odebrat Vegetation");
        entity.vegetation.reset();
    }
}

} // namespace halvek::inspector
