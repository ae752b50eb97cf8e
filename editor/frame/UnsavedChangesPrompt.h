// The question asked before a way out of a scene with unsaved changes (closing
// the window, File > Exit, File > Open, a scene double-clicked in the Asset
// Browser): "Save changes to <scene>?" with Save, Don't save and Cancel.
// Escape, or the question closed any other way, is Cancel. Save on a scene
// without a file goes through the save dialog, and the way out goes on once
// that save is done; a save that fails keeps the editor and the scene as
// they are, the status line saying why. MCP requests never
// come here: nothing waits on the user while the bridge runs.
#pragma once

#include <filesystem>
#include <string>

#include "editor/state/LeaveRequest.h"

namespace halvek {

struct EditorState;

// The question's window (a modal popup).
inline constexpr const char* kUnsavedChangesPromptWindow = "Unsaved changes###UnsavedChangesPrompt";

// What the title and the question call the scene: its file's name, or the
// scene's own name while it has no file.
std::string sceneDisplayName(const EditorState& state);

// "Save changes to <scene>?"
std::string unsavedChangesQuestion(const EditorState& state);

// Starts a way out. With nothing unsaved it is carried out at once: an Open
// opens the scene, and an Exit gives true (the editor ends now). Otherwise the
// question is asked by the next drawUnsavedChangesPrompt and false is given.
bool leaveScene(EditorState& state, LeaveKind kind, const std::filesystem::path& openPath = {});

// Draws the question while one is asked and acts on its answer; false when
// the editor ends now. Called at the top level of the frame's UI.
bool drawUnsavedChangesPrompt(EditorState& state);

// Whether the save dialog has an answer for the frame to take (read before
// takeDialogResults takes it).
bool saveDialogAnswered(EditorState& state);

// After the frame took the save dialog's answer: a Save chosen in the question
// for a scene without a file goes on with the way out once the scene is
// saved, and drops it when the dialog was cancelled or the save failed. False
// when the editor ends now.
bool continueAfterSaveAs(EditorState& state, bool saveAnswered);

} // namespace halvek
