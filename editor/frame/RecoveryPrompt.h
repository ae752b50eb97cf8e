// The question about a recovery file of a scene, found at start or when the
// scene is opened: it names the file and asks Open it / Keep it for later /
// Delete it. Open makes its scene the open one under the scene's own file
// (the title shows it changed, Save writes the scene's file); Keep records
// it to be offered again at every start until it is opened or deleted, and
// so do Escape and a question closed any other way. A recovery file is
// deleted by Delete only. Once answered, the next file waiting is asked about.
#pragma once

#include <string>

namespace halvek {

struct EditorState;

inline constexpr const char* kRecoveryPromptWindow = "Recovery file###RecoveryPrompt";

// recoveryOfferLine of the file asked about.
std::string recoveryQuestion(const EditorState& state);

// Draws the question while a recovery file is offered and no way out waits
// on the unsaved-changes question, and acts on its answer. Called at the top
// level of the frame's UI.
void drawRecoveryPrompt(EditorState& state);

} // namespace halvek
