// Keyboard shortcut decision and the actions behind it.
#include "editor/frame/Shortcuts.h"

#include <imgui.h>

#include "editor/commands/EntityCommands.h"
#include "editor/commands/SceneCommands.h"
#include "editor/state/EditorState.h"

namespace halvek {

// The decision is kept apart from the input and the editor state. Ctrl letters come first, then W
// and R, then Delete. W and R are taken whether or not Ctrl is held, so Ctrl+W gives GizmoMove.
// Shift only changes what Ctrl+S does.
std::vector<ShortcutAction> decideShortcuts(const ShortcutKeys& keys, bool playing, bool textInput,
                                            bool hasSelection) {
    std::vector<ShortcutAction> actions;
    // While playing or while a text field has focus the list stays empty, so no shortcut fires,
    // Delete included.
    if (playing || textInput) return actions;
    if (keys.ctrl) {
        if (keys.o) actions.push_back(ShortcutAction::OpenScene);
        // Ctrl+S gives SaveScene and Ctrl+Shift+S gives SaveSceneAs; the two never come together.
        if (keys.s) actions.push_back(keys.shift ? ShortcutAction::SaveSceneAs : ShortcutAction::SaveScene);
        if (keys.z) actions.push_back(ShortcutAction::Undo);
        if (keys.y) actions.push_back(ShortcutAction::Redo);
    }
    if (keys.w) actions.push_back(ShortcutAction::GizmoMove);
    if (keys.r) actions.push_back(ShortcutAction::GizmoRotate);
    // Delete gives nothing without a selection, so with no entity selected the key is simply
    // ignored.
    if (keys.del && hasSelection) actions.push_back(ShortcutAction::DeleteSelected);
    return actions;
}

// Each letter goes through the lookup to a key index. A null lookup gives -1, so no letter
// registers and only Delete can. The range check keeps the index inside the library's key array,
// and IsKeyPressed with repeat off counts only the first frame of a held key.
ShortcutKeys readShortcutKeys(KeyLabelLookup lookup) {
    const ImGuiIO& io = ImGui::GetIO();
    const auto pressed = [&](char letter) {
        const int key = lookup != nullptr ? lookup(letter) : -1;
        return key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(key, false);
    };
    ShortcutKeys keys;
    // The modifiers are read as held this frame, not as fresh presses, so Ctrl held from earlier
    // frames still counts.
    keys.ctrl = io.KeyCtrl;
    keys.shift = io.KeyShift;
    keys.o = pressed('O');
    keys.s = pressed('S');
    keys.z = pressed('Z');
    keys.y = pressed('Y');
    keys.w = pressed('W');
    keys.r = pressed('R');
    // Delete has no letter label, so its index comes from the UI library's own key map instead of
    // the lookup.
    const int del = ImGui::GetKeyIndex(ImGuiKey_Delete);
    keys.del = del >= 0 && del < IM_ARRAYSIZE(io.KeysDown) && ImGui::IsKeyPressed(del, false);
    return keys;
}

void applyShortcuts(EditorState& state, KeyLabelLookup lookup) {
    // The unsaved-changes question and the recovery question take the
    // keyboard while they wait.
    if (state.leave.kind != LeaveKind::None || state.recoveryOffer) return;
    // A selected id of 0 means no entity is selected.
    const bool hasSelection = state.selectedEntityId != 0;
    const auto actions =
        decideShortcuts(readShortcutKeys(lookup), state.playing, ImGui::GetIO().WantTextInput, hasSelection);
    // The actions run in the order decideShortcuts gave them. For example, Ctrl+O and Ctrl+S in
    // the same frame show the open dialog first and then save.
    for (const ShortcutAction action : actions) {
        switch (action) {
        case ShortcutAction::OpenScene: showOpenSceneDialog(state); break;
        case ShortcutAction::SaveScene: saveSceneAs(state, state.scenePath); break;
        case ShortcutAction::SaveSceneAs: showSaveSceneDialog(state); break;
        case ShortcutAction::Undo: state.undoHistory.undo(); break;
        case ShortcutAction::Redo: state.undoHistory.redo(); break;
        // gizmoMode 0 moves and 1 rotates.
        case ShortcutAction::GizmoMove: state.gizmoMode = 0; break;
        case ShortcutAction::GizmoRotate: state.gizmoMode = 1; break;
        case ShortcutAction::DeleteSelected:
            deleteSelectedEntity(state, "Entita smazána klávesou Delete");
            break;
        }
    }
}

} // namespace halvek
