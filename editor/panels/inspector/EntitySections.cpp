// Inspector sections for the entity itself and its look: name, transform,
// mesh and material.
#include <imgui.h>

#include "editor/panels/LabelColumn.h"
#include "editor/panels/inspector/InspectorSections.h"
#include "editor/panels/inspector/InspectorWidgets.h"
#include "editor/state/EditorState.h"

namespace halvek::inspector {

void drawNameSection(EditorState& state, Entity& entity) {
    // A 192-byte buffer keeps names to 191 bytes once edited.
    textField(state.tr("label.name"), entity.name, 192);
}

void drawTransformSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.transform"));
    Transform& t = entity.transform;
    // Position and rotation pass both bounds as 0 and so are unlimited. Scale is clamped to
    // 0.01..100, so no component can reach zero or turn negative.
    dragFloat3(state.tr("label.position"), &t.position.x, 0.05f, 0.0f, 0.0f, "%.3f");
    dragFloat3(state.tr("label.rotation"), &t.rotationDegrees.x, 0.5f, 0.0f, 0.0f, "%.3f");
    dragFloat3(state.tr("label.scale"), &t.scale.x, 0.02f, 0.01f, 100.0f, "%.3f");
}

void drawMeshSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.mesh"));
    if (!entity.mesh) {
        // A new mesh component starts with an empty path, which is shown as "<no asset>".
        if (ImGui::Button(state.tr("action.add_mesh"))) entity.mesh = MeshComponent{"", 0, true};
        return;
    }
    MeshComponent& mesh = *entity.mesh;
    // The asset path is only displayed here and cannot be edited.
    textWrapped("%s", mesh.path.empty() ? "<no asset>" : mesh.path.c_str());
    ImGui::Checkbox(state.tr("label.visible"), &mesh.visible);
    if (ImGui::Button(state.tr("action.remove_mesh"))) entity.mesh.reset();
}

void drawMaterialSection(EditorState& state, Entity& entity) {
    sectionHeading(state.tr("section.material"));
    if (!entity.material) {
        if (ImGui::Button("Add Material")) {
            MaterialComponent material;
            // A new material is opaque mid-grey, fairly rough and non-metallic.
            material.baseColor = {0.65f, 0.65f, 0.65f, 1.0f};
            material.roughness = 0.65f;
            material.metallic = 0.0f;
            material.emissive = 0.0f;
            entity.material = std::move(material);
        }
        return;
    }
    MaterialComponent& material = *entity.material;
    // ColorEdit4 includes alpha, unlike the sky colours, which are edited without it.
    ImGui::ColorEdit4(columnLabel(state.tr("material.base")), &material.baseColor.x);
    // Roughness cannot go below 0.02, even for a typed value.
    sliderFloat(state.tr("material.roughness"), material.roughness, 0.02f, 1.0f, "%.3f");
    sliderFloat(state.tr("material.metallic"), material.metallic, 0.0f, 1.0f, "%.3f");
    sliderFloat(state.tr("material.emissive"), material.emissive, 0.0f, 5.0f, "%.3f");
    // Only the first texture slot is shown, and only when it is set.
    if (!material.textures[0].empty()) textWrapped("Base texture: %s", material.textures[0].c_str());
    if (ImGui::Button("Remove Material")) entity.material.reset();
}

} // namespace halvek::inspector
