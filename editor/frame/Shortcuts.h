// The editor's keyboard shortcuts: Ctrl+O/S/Shift+S/Z/Y, W and R for the gizmo
// mode, Delete for the selection. Letters are found by the label on the key,
// whatever the keyboard layout.
#pragma once

#include <vector>

namespace halvek {

struct EditorState;

// Keys pressed this frame (no repeats) and the modifiers held.
struct ShortcutKeys {
    bool ctrl = false;
    bool shift = false;
    bool o = false;
    bool s = false;
    bool z = false;
    bool y = false;
    bool w = false;
    bool r = false;
    bool del = false;
};

enum class ShortcutAction { OpenScene, SaveScene, SaveSceneAs, Undo, Redo, GizmoMove, GizmoRotate, DeleteSelected };

// What the keys ask for, in the order they are carried out; nothing while
// playing or while a text field takes the keyboard.
std::vector<ShortcutAction> decideShortcuts(const ShortcutKeys& keys, bool playing, bool textInput,
                                            bool hasSelection);

// The UI key index of the key labelled with a letter ('A'..'Z'); -1 for none.
using KeyLabelLookup = int (*)(char letter);

// Reads the keys from the UI library's input of this frame.
ShortcutKeys readShortcutKeys(KeyLabelLookup lookup);

// Step 8: reads, decides and carries out the shortcuts.
void applyShortcuts(EditorState& state, KeyLabelLookup lookup);

} // namespace halvek
