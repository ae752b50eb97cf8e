// Pressing and reading the Inspector panel inside whole headless editor
// frames: its child window, the ids of its widgets by section scope, and an
// editor whose selected entity is made by the test.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/support/EditorHarness.h"

namespace halvek::test {

// Name of the Inspector's child window in the last frame ("" when not drawn).
std::string inspectorWindow();

// The id of the widget labelled `label` in the Inspector under the section
// scope and any inner scopes (the action index of a trigger action).
ImGuiID inspectorItem(std::initializer_list<IdScope> scopes, const char* label);

// An editor whose scene holds one entity "Probe" (selected), after one frame.
class InspectorEditor {
public:
    InspectorEditor();
    EditorState& state() { return editor.state(); }
    Entity& entity();
    // Presses the widget in the next frame and runs that frame and one more.
    void press(std::initializer_list<IdScope> scopes, const char* label);
    // Opens the widget's text entry (as Ctrl+click or Enter would, also on
    // drags and sliders), types `text` over the old value and lets it land.
    void type(std::initializer_list<IdScope> scopes, const char* label, const char* text);
    EditorHarness editor;
    std::uint64_t entityId = 0;
};

} // namespace halvek::test
