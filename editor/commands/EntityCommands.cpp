// Entity creation and deletion from the menus and keyboard.
#include "editor/commands/EntityCommands.h"

#include "editor/play/PlayAudio.h"
#include "editor/state/EditorState.h"

namespace halvek {

void createEmptyEntity(EditorState& state, bool undoable) {
    if (undoable) state.undoHistory.push("Vytvořit entitu");
    state.selectedEntityId = state.scene.createEntity("Entity").id;
    if (undoable) state.statusText = "Entity created";
}

void createTriggerEntity(EditorState& state) {
    state.undoHistory.push("Vytvořit Trigger");
    Entity& trigger = state.scene.createEntity("Trigger");
    trigger.trigger = TriggerComponent{};
    trigger.transform.position = state.camera.position + glm::vec3(0.0f, 0.0f, 4.0f);
    state.selectedEntityId = trigger.id;
    state.statusText = "Trigger vytvořen";
}

void deleteSelectedEntity(EditorState& state, const char* status) {
    const std::uint64_t id = state.selectedEntityId;
    if (id == 0 || state.scene.findEntity(id) == nullptr) return;
    state.undoHistory.push("Smazat entitu");
    stopAudioInstance(state, id);
    state.scene.removeEntity(id);
    state.selectedEntityId = 0;
    state.statusText = status;
}

} // namespace halvek
