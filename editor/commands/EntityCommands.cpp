// Entity creation and deletion from the menus and keyboard.
#include "editor/commands/EntityCommands.h"

#include "editor/commands/SceneCommands.h"
#include "editor/play/PlayAudio.h"
#include "editor/state/EditorState.h"
#include "engine/sim/TerrainQuery.h"

namespace halvek {

// With undoable false neither an undo step nor a status text is set; the new entity is still
// selected.
void createEmptyEntity(EditorState& state, bool undoable) {
    if (undoable) state.undoHistory.push("Vytvořit entitu");
    state.selectedEntityId = state.scene.createEntity("Entity").id;
    if (undoable) state.statusText = "Entity created";
}

// The undo step is pushed before the scene changes, so undoing restores the scene without the
// trigger.
void createTriggerEntity(EditorState& state) {
    state.undoHistory.push("Vytvořit Trigger");
    Entity& trigger = state.scene.createEntity("Trigger");
    trigger.trigger = TriggerComponent{};
    // Placed 4 units along world +Z from the camera position, whichever way the camera faces.
    trigger.transform.position = state.camera.position + glm::vec3(0.0f, 0.0f, 4.0f);
    state.selectedEntityId = trigger.id;
    state.statusText = "Trigger vytvořen";
}

void deleteSelectedEntity(EditorState& state, const char* status) {
    const std::uint64_t id = state.selectedEntityId;
    // Nothing selected (0) or a selection whose entity is gone returns without pushing an undo
    // step.
    if (id == 0 || state.scene.findEntity(id) == nullptr) return;
    state.undoHistory.push("Smazat entitu");
    // The entity's audio instance, keyed by the same id, is stopped along with its removal.
    stopAudioInstance(state, id);
    state.scene.removeEntity(id);
    state.selectedEntityId = 0;
    state.statusText = status;
}

void duplicateEntityBeside(EditorState& state, std::uint64_t id) {
    const Entity* source = state.scene.findEntity(id);
    if (source == nullptr) return;
    state.undoHistory.push("Duplikovat entitu");
    // The push copied the scene, not the list: `source` still points into it.
    const glm::vec3 position = source->transform.position + glm::vec3(1.0f, 0.0f, 1.0f);
    state.selectedEntityId = duplicateEntity(state.scene, *source, position).id;
    state.statusText = "Entita duplikována";
}

void removeEntityFromWorld(EditorState& state, std::uint64_t id) {
    if (state.scene.findEntity(id) == nullptr) return;
    state.undoHistory.push("Odebrat entitu");
    stopAudioInstance(state, id);
    state.scene.removeEntity(id);
    // Any entity can be removed here, not just the selection; the selection is cleared only when
    // it was this entity.
    if (state.selectedEntityId == id) state.selectedEntityId = 0;
    state.statusText = "Entita odebrána ze světa";
}

void snapEntityToTerrain(EditorState& state, std::uint64_t id) {
    Entity* entity = state.scene.findEntity(id);
    if (entity == nullptr) return;
    const glm::vec3& p = entity->transform.position;
    // Where sampleTerrainHeight gives no height at x, z, nothing changes and the scene is not
    // marked edited. No undo step is pushed in either case.
    if (const auto height = sampleTerrainHeight(state.scene, p.x, p.z)) {
        markSceneEdited(state);
        entity->transform.position.y = *height;
    }
}

} // namespace halvek
