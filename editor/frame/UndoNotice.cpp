// The undo history's notice after the frame's commands.
#include "editor/frame/UndoNotice.h"

#include <string>
#include <utility>

#include "editor/state/EditorState.h"

namespace halvek {

// A new notice resets the countdown to kUndoNoticeSeconds. Otherwise each frame subtracts its own
// seconds, and the notice is cleared once the countdown reaches zero, so at 60 frames a second it
// lasts about 300 frames.
void showUndoNotice(EditorState& state, float seconds) {
    std::string fresh = state.undoHistory.takeNotice();
    if (!fresh.empty()) {
        state.consoleLog.push_back(fresh);
        state.consoleScrollToBottom = true;
        state.undoNotice = std::move(fresh);
        state.undoNoticeSecondsLeft = kUndoNoticeSeconds;
    } else if (state.undoNoticeSecondsLeft > 0.0f) {
        state.undoNoticeSecondsLeft -= seconds;
        if (state.undoNoticeSecondsLeft <= 0.0f) state.undoNotice.clear();
    }
    // The ends_with test stops the notice being appended a second time to a status line that still
    // carries it. A status rewritten by a command gets the notice again.
    if (state.undoNotice.empty() || state.statusText.ends_with(state.undoNotice)) return;
    if (!state.statusText.empty()) state.statusText += " | ";
    state.statusText += state.undoNotice;
}

} // namespace halvek
