// The Build/Package window and the background packaging job.
#pragma once

namespace halvek {

struct EditorState;

// Shows the window; without a target folder the status line asks for one.
void openPackageWindow(EditorState& state);

// Starts a build in the background when none runs and a target folder is
// set; otherwise does nothing.
void startEditorPackageBuild(EditorState& state);

// The window, while it is open: target, options, start button, state,
// progress from the log's markers, and the log itself.
void drawPackageWindow(EditorState& state);

} // namespace halvek
