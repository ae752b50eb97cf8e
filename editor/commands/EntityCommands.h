// Entity commands of the menus and shortcuts: create, create a trigger,
// delete the selection. Each pushes its undo step before the change.
#pragma once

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

} // namespace halvek
