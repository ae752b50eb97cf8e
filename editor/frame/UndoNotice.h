// What the undo history had to drop, on the status line after the command's
// own status and in the console.
#pragma once

namespace halvek {

struct EditorState;

// How long the notice stays behind whatever the commands write after it.
inline constexpr float kUndoNoticeSeconds = 5.0f;

// Runs after the frame's commands: a new notice from the undo history goes
// into the console once and is appended to the status line; for
// kUndoNoticeSeconds of real time (`seconds` is this frame's) it is appended
// again to any status a later command writes.
void showUndoNotice(EditorState& state, float seconds);

} // namespace halvek
