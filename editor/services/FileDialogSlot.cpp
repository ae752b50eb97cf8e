// The dialog answer slot and the callback that fills it.
#include "editor/services/FileDialogSlot.h"

#include "platform/dialogs/NativeFileDialogs.h"

#include <utility>

namespace halvek {

// A null list means the dialog failed, so an error is recorded. An empty list means no choice was
// made, so the error is cleared. Otherwise only the first chosen file is kept.
void onFileDialogResult(void* userdata, const char* const* filelist, int /*filter*/) {
    if (userdata == nullptr) {
        return;
    }
    auto& slot = *static_cast<FileDialogSlot*>(userdata);
    // Read before locking: the failure text belongs to the answering thread.
    const char* failure = filelist == nullptr ? fileDialogError() : nullptr;
    // The lock is held against take, which may run on another thread.
    std::lock_guard lock(slot.mutex);
    slot.answered = true;
    if (filelist != nullptr && filelist[0] != nullptr) {
        slot.result = std::filesystem::path(filelist[0]);
        slot.error.clear();
    } else {
        slot.result.reset();
        if (filelist == nullptr) {
            slot.error = (failure != nullptr && failure[0] != '\0') ? failure : "File dialog failed";
        } else {
            slot.error.clear();
        }
    }
}

// Each answer is handed out once: answered, result and error are cleared, so a second call returns
// nothing until the next callback. errorOut is cleared first, so it is empty while no answer has
// come.
std::optional<std::filesystem::path> FileDialogSlot::take(FileDialogSlot& slot, std::string* errorOut) {
    std::lock_guard lock(slot.mutex);
    if (errorOut != nullptr) {
        errorOut->clear();
    }
    if (!slot.answered) {
        return std::nullopt;
    }
    slot.answered = false;
    std::optional<std::filesystem::path> answer = std::move(slot.result);
    // A moved-from optional still holds a value, so it is reset explicitly.
    slot.result.reset();
    if (errorOut != nullptr) {
        *errorOut = std::move(slot.error);
    }
    slot.error.clear();
    return answer;
}

} // namespace halvek
