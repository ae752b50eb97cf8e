// The Inspector panel: the selected entity's fields and components, one
// section after another in a fixed order, each in an id scope of its own so
// that equal labels of different sections ("Loop") stay separate widgets.
#include "editor/panels/InspectorPanel.h"

#include <imgui.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/LabelColumn.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/state/EditorState.h"

namespace halvek {

namespace {
struct InspectorSection {
    const char* id;
    void (*draw)(EditorState&, Entity&);
};

constexpr InspectorSection kSections[] = {
    {"Name", inspector::drawNameSection},
    {"Transform", inspector::drawTransformSection},
    {"Mesh", inspector::drawMeshSection},
    {"Terrain", inspector::drawTerrainSection},
    {"Material", inspector::drawMaterialSection},
    {"Physics", inspector::drawPhysicsSection},
    {"Animation", inspector::drawAnimationSection},
    {"Network", inspector::drawNetworkSection},
    {"Ai", inspector::drawAiSection},
    {"PlayerStart", inspector::drawPlayerStartSection},
    {"AudioSource", inspector::drawAudioSourceSection},
    {"Vegetation", inspector::drawVegetationSection},
    {"Character", inspector::drawCharacterSection},
    {"Trigger", inspector::drawTriggerSection},
    {"Prefab", inspector::drawPrefabSection},
};
} // namespace

void drawInspectorPanel(EditorState& state) {
    if (PanelScope panel{state, EditorPanel::Inspector}) {
        Entity* entity = state.scene.findEntity(state.selectedEntityId);
        if (entity == nullptr) {
            ImGui::TextDisabled("No entity selected");
            return;
        }
        for (const InspectorSection& section : kSections) {
            ImGui::PushID(section.id);
            {
                // Each section lines its widgets up beside its own widest
                // label: the panel is narrow, and one long label would
                // otherwise squeeze the widgets of every section.
                const LabelColumn column;
                section.draw(state, *entity);
            }
            ImGui::PopID();
        }
    }
}

} // namespace halvek
