// A way out of the open scene (ending the editor, opening another scene) that
// waits for the user's answer to "Save changes to <scene>?".
#pragma once

#include <filesystem>

namespace halvek {

enum class LeaveKind { None, Exit, OpenScene };

struct LeaveRequest {
    LeaveKind kind = LeaveKind::None;
    std::filesystem::path openPath;  // the scene to open (OpenScene)
    // The question is to be opened in the next frame's prompt.
    bool ask = false;
    // Save was chosen for a scene without a file: the save dialog's answer decides.
    bool waitingForSaveAs = false;
};

} // namespace halvek
