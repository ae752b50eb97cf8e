// Refreshing the asset list from the asset folder.
#pragma once

namespace halvek {

struct EditorState;

// Scans the asset folder into a new list and swaps it in; on a failure the old
// list stays, the status line shows the reason and the result is false. The
// chosen asset and the assets open in the texture and model editors stay with
// their files; one whose file is gone is no longer chosen.
bool rescanAssets(EditorState& state);

} // namespace halvek
