// Refreshing the asset list from the asset folder.
#pragma once

namespace halvek {

struct EditorState;

// Scans the asset folder into a new list and swaps it in; on a failure the old
// list stays, the status line shows the reason and the result is false.
bool rescanAssets(EditorState& state);

} // namespace halvek
