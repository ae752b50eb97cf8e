// Entity commands of the menus and shortcuts: create, create a trigger,
// delete the selection. Each pushes its undo step before the change.
#pragma once

#include <cstdint>

namespace halvek {

struct EditorState;

// "Entity" selected; with `undoable` an undo step "Vytvořit entitu" and the
// status "Entity created" (the toolbar's variant takes neither).
void createEmptyEntity(EditorState& state, bool undoable);
// "Trigger" with a default trigger in front of the camera, selected.
void createTriggerEntity(EditorState& state);
// Removes the selected entity and its sounds; the status becomes `status`.
// Nothing without a selection.
void deleteSelectedEntity(EditorState& state, const char* status);

// Undo step "Duplikovat entitu", then a copy one metre further on X and Z,
// selected. Nothing when the entity is gone.
void duplicateEntityBeside(EditorState& state, std::uint64_t id);
// Undo step "Odebrat entitu", the entity's sounds stopped, the entity removed
// (and unselected when it was the selection). Nothing when it is gone.
void removeEntityFromWorld(EditorState& state, std::uint64_t id);
// The entity's height set to the terrain under it, when there is terrain.
void snapEntityToTerrain(EditorState& state, std::uint64_t id);

} // namespace halvek
