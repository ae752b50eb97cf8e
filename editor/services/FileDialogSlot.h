// Hand-over of a native file dialog's answer to the editor frame. The dialog
// answers through `onFileDialogResult` on a thread of its own; the frame takes
// the answer on its next turn. Every field is guarded by the slot's mutex.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace halvek {

struct FileDialogSlot {
    std::mutex mutex;
    // The chosen file or folder; none when the dialog was cancelled or failed.
    std::optional<std::filesystem::path> result;
    // True from the dialog's answer until the frame takes it.
    bool answered = false;
    // Why the dialog failed (empty after a choice or a cancel), for the status line.
    std::string error;

    // The answer when the dialog has answered since the last take (none for a
    // cancel or a failure), else none; the slot is idle again afterwards. When
    // `errorOut` is given it receives the failure text of that answer (empty
    // when there was none or the slot had not answered).
    static std::optional<std::filesystem::path> take(FileDialogSlot& slot, std::string* errorOut = nullptr);
};

// The dialog callback, in the shape the platform's dialogs call: `userdata` is
// the slot, `filelist` the chosen paths ending with a null entry (a null first
// entry: cancelled; a null list: failed). Only the first path counts and the
// filter index is ignored.
void onFileDialogResult(void* userdata, const char* const* filelist, int filter);

} // namespace halvek
