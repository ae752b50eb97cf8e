// Helpers for pressing and reading the Inspector in headless editor frames.
#include "tests/editor/inspector/InspectorTestSupport.h"

#include <imgui_internal.h>

#include "tests/support/ItemSearch.h"

namespace halvek::test {

std::string inspectorWindow() {
    const ImGuiWindow* window = findWindowContaining("/Inspector_");
    return window != nullptr ? window->Name : "";
}

ImGuiID inspectorItem(std::initializer_list<IdScope> scopes, const char* label) {
    return itemId(inspectorWindow().c_str(), scopes, label);
}

InspectorEditor::InspectorEditor() {
    // A tall display keeps every section inside the panel's visible area:
    // widgets scrolled out of view cannot be activated.
    ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 24000.0f);
    Scene& scene = editor.state().scene;
    scene.entities().clear();
    entityId = scene.createEntity("Probe").id;
    editor.state().selectedEntityId = entityId;
    editor.frame();
}

Entity& InspectorEditor::entity() {
    return *editor.state().scene.findEntity(entityId);
}

void InspectorEditor::press(std::initializer_list<IdScope> scopes, const char* label) {
    pressNextFrame(inspectorItem(scopes, label));
    editor.frame();
    editor.frame();
}

void InspectorEditor::type(std::initializer_list<IdScope> scopes, const char* label, const char* text) {
    pressNextFrame(inspectorItem(scopes, label));
    ImGui::GetCurrentContext()->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    editor.frame();
    typeText(text);
    editor.frame();
    editor.frame();
}

} // namespace halvek::test
