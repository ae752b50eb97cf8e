// Scene file commands of the editor: the native open, save and package-folder
// dialogs, taking their answers in the frame, opening and saving scenes.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace halvek {

struct EditorState;
class Scene;

void showOpenSceneDialog(EditorState& state);
void showSaveSceneDialog(EditorState& state);
void showPackageFolderDialog(EditorState& state);

// Step 2 of the frame: acts on each dialog answer that arrived since the last
// frame (open, then save, then package folder).
void takeDialogResults(EditorState& state);

// Why a scene file failed to open, naming the file: the reader's messages
// name it already; any other failure gets "<file>: " in front.
std::string sceneOpenFailureText(const std::filesystem::path& path, const std::exception& error);

// Stops play mode and sound, loads the file and makes it the current scene;
// failures keep the old scene and go to the status line. It asks nothing:
// the user's File > Open goes through leaveScene first. The scene's
// recovery files that are newer than it, or kept for later, are offered.
void openScene(EditorState& state, const std::filesystem::path& path);

// Makes the scene of a recovery file the open one, under the file of the
// scene it belongs to (`sceneFile`; empty for the open scene's): Save writes
// that file (never the recovery file), and the title shows the scene
// changed. The recovery file is left as it is. Failures keep the old scene,
// go to the status line and give false.
bool openRecoveredScene(EditorState& state, const std::filesystem::path& recoveryFile,
                        const std::filesystem::path& sceneFile);

// The scene as the user authored it: the play-mode snapshot while playing.
const Scene& authoredScene(const EditorState& state);

// Whether the authored scene holds changes its file does not, looked at now.
bool hasUnsavedChanges(EditorState& state);

// Every path that writes the authored scene reports each edit here when it
// makes it, so the title's changed mark comes at once. Play mode's changes
// are the simulated scene's, not the authored one's: nothing then.
void markSceneEdited(EditorState& state);

// Saves the scene (the authored one, also while play mode runs) to the path,
// with ".fwscene" appended when it has no extension, and makes it the current
// path; failures go to the status line. An empty path (File > Save of a scene
// without a file, the blank scene left by a starter scene that failed to
// open) shows the save dialog instead, as Save As does.
void saveSceneAs(EditorState& state, std::filesystem::path path);

// Writes the authored scene (the play-mode snapshot while playing) to the path
// as given, keeping an unreadable starter file as "<file>.bak" first; the
// writer's failures are thrown. An empty path writes nothing and throws the
// message of noSceneFileMessage. Gives the ".bak" file when one was kept.
std::optional<std::filesystem::path> writeAuthoredScene(EditorState& state, const std::filesystem::path& path);

// Why a scene without a file was not saved, naming the file that failed to
// open when there is one, and asking for a file to save to.
std::string noSceneFileMessage(const EditorState& state);

// The folder the package dialog starts in when none was chosen yet.
std::filesystem::path defaultPackageFolder();

} // namespace halvek
