// Open, save and package-folder dialogs and the scene file commands.
#include "editor/commands/SceneCommands.h"

#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <cerrno>

#include <sys/stat.h>

#include "editor/commands/RecoveryOffers.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/play/PlayMode.h"
#include "editor/state/EditorState.h"
#include "engine/core/FileReplace.h"
#include "platform/files/FolderDescriptor.h"
#include "engine/jobs/JobSystem.h"
#include "engine/scene/SceneFile.h"

namespace halvek {

namespace {
// The folder the open and save dialogs start in: the scene's own, or for a
// scene without a file the folder of the file that failed to open.
std::string dialogFolderText(const EditorState& state) {
    if (state.scenePath.empty() && state.unreadableStarterScene)
        return state.unreadableStarterScene->parent_path().string();
    return state.scenePath.parent_path().string();
}

// Keeps an unreadable starter file as "<file>.bak" before it is first written
// over; gives the backup's path when it made one.
std::optional<std::filesystem::path> backUpUnreadableScene(EditorState& state, const std::filesystem::path& target) {
    if (!state.unreadableStarterScene) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::equivalent(target, *state.unreadableStarterScene, ec)) return std::nullopt;
    std::filesystem::path backup = target;
    backup += ".bak";
    // Copied from the file opened here, and written like a save: along
    // trusted links only, never through what stands at the backup's name.
    ForeignLink foreign;
    const FileDescriptor source = openAlongTrustedLinks(target, O_RDONLY | O_NOCTTY | O_NONBLOCK, foreign);
    struct stat info {};
    if (!foreign.at.empty())
        throw std::runtime_error("Cannot keep the unreadable scene as " + backup.string() + ": " +
                                 foreignLinkProblem(foreign));
    if (!source.valid() || ::fstat(source.get(), &info) != 0)
        throw std::runtime_error("Cannot keep the unreadable scene as " + backup.string() + ": " +
                                 std::generic_category().message(errno));
    const FileReplaceResult copied = replaceFileWithCopy(backup, source.get(), info.st_mode);
    if (copied.status != FileReplaceStatus::Ok)
        throw std::runtime_error("Cannot keep the unreadable scene as " + backup.string() + ": " + copied.reason);
    state.unreadableStarterScene.reset();
    return backup;
}

// Freeing a large scene and its undo snapshots takes longer than reading the
// scene that replaces them (every entity's strings go back one by one), so
// above this many entities in all they are freed on a worker thread.
constexpr std::size_t kFreeOnWorkerEntities = 20'000;

struct DiscardedScenes {
    Scene scene;
    std::deque<Scene> undoScenes;
    std::deque<Scene> redoScenes;
};

// Hands the open scene and the undo history's snapshots to a worker to free
// when they are large; the caller then replaces the scene and empties the
// history as usual.
void releaseLargeSceneAndHistory(EditorState& state) {
    UndoHistory& history = state.undoHistory;
    std::size_t entities = state.scene.entities().size();
    for (const Scene& s : history.undoScenes) entities += s.entities().size();
    for (const Scene& s : history.redoScenes) entities += s.entities().size();
    if (entities >= kFreeOnWorkerEntities) {
        auto* old = new DiscardedScenes{std::move(state.scene), std::move(history.undoScenes),
                                        std::move(history.redoScenes)};
        if (JobSystem::instance().post(1, [old] { delete old; }) == 0) delete old;
    }
}
} // namespace

std::filesystem::path defaultPackageFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    return std::filesystem::current_path();
}

void showOpenSceneDialog(EditorState& state) {
    const std::string location = dialogFolderText(state);
    state.fileDialogs.showOpenFileDialog(onFileDialogResult, &state.openSceneDialog, &state.sceneFileFilter, 1,
                                         location.c_str(), false);
}

void showSaveSceneDialog(EditorState& state) {
    const std::string location = dialogFolderText(state);
    state.fileDialogs.showSaveFileDialog(onFileDialogResult, &state.saveSceneDialog, &state.sceneFileFilter, 1,
                                         location.c_str());
}

void showPackageFolderDialog(EditorState& state) {
    const std::string location =
        state.packageBuild.targetFolder ? state.packageBuild.targetFolder->string() : defaultPackageFolder().string();
    state.fileDialogs.showOpenFolderDialog(onFileDialogResult, &state.packageFolderDialog, location.c_str(), false);
}

void takeDialogResults(EditorState& state) {
    std::string error;
    if (auto path = FileDialogSlot::take(state.openSceneDialog, &error)) leaveScene(state, LeaveKind::OpenScene, *path);
    if (!error.empty()) state.statusText = error;
    if (auto path = FileDialogSlot::take(state.saveSceneDialog, &error)) saveSceneAs(state, *path);
    if (!error.empty()) state.statusText = error;
    // A folder chosen while a build runs waits in its slot until the build
    // ends: the window keeps showing the folder that build writes to.
    if (state.packageBuild.running.load()) return;
    if (auto path = FileDialogSlot::take(state.packageFolderDialog, &error)) {
        state.packageBuild.targetFolder = *path;
        state.packageWindowOpen = true;
        state.statusText = "Cíl balení: " + path->string();
    }
    if (!error.empty()) state.statusText = error;
}

std::string sceneOpenFailureText(const std::filesystem::path& path, const std::exception& error) {
    std::string message = error.what();
    if (message.find(path.string()) == std::string::npos) message = path.string() + ": " + message;
    return message;
}

namespace {
// Reads `file` and makes it the open scene, without play mode, sounds, undo
// history or placements still waiting; throws what the reader throws, the
// old scene then left as it was.
void replaceOpenScene(EditorState& state, const std::filesystem::path& file) {
    stopPlayMode(state);
    state.audio.stopAllVoices();
    state.activeVoices.clear();
    Scene loaded = loadScene(file);
    releaseLargeSceneAndHistory(state);
    state.scene = std::move(loaded);
    state.selectedEntityId = state.scene.entities().empty() ? 0 : state.scene.entities().front().id;
    state.selectedAssetIndex = -1;
    state.playSnapshot.reset();
    state.playerStartId = 0;
    state.undoHistory.clear();
    // Models placed into the old scene while they imported are not placed into this one.
    state.pendingPlacements.clear();
}
} // namespace

void openScene(EditorState& state, const std::filesystem::path& path) {
    try {
        replaceOpenScene(state, path);
        state.scenePath = path;
        markSceneSaved(state.sceneChanges, state.scene);
        state.statusText = "Scéna načtena: " + state.scenePath.string();
        // Work an earlier run kept of this scene is offered now.
        offerRecoveries(state, findRecoveryFiles(path));
    } catch (const std::exception& e) {
        state.statusText = "Načtení selhalo: " + sceneOpenFailureText(path, e);
    }
    state.showOutput = true;
}

bool openRecoveredScene(EditorState& state, const std::filesystem::path& recoveryFile,
                        const std::filesystem::path& sceneFile) {
    // A file of another scene than the open one: its changes are held
    // against that scene's file as it is now (an empty scene when it cannot
    // be read, so that all of it shows changed).
    std::optional<Scene> sceneAsSaved;
    if (!sceneFile.empty() && sceneFile != state.scenePath) {
        try {
            sceneAsSaved = loadScene(sceneFile);
        } catch (const std::exception&) {
            sceneAsSaved = Scene("Untitled");
        }
    }
    try {
        replaceOpenScene(state, recoveryFile);
    } catch (const std::exception& e) {
        state.statusText = "The recovery file could not be opened: " + sceneOpenFailureText(recoveryFile, e);
        state.showOutput = true;
        return false;
    }
    if (sceneAsSaved) {
        state.scenePath = sceneFile;
        markSceneSaved(state.sceneChanges, *sceneAsSaved);
    }
    // The scene's own file stays the one Save writes and the one the changes
    // are held against: the recovered work shows as unsaved changes.
    noteSceneEdit(state.sceneChanges);
    state.statusText = "Opened the recovery file " + recoveryFile.string() + "; Save writes it to " +
                       (state.scenePath.empty() ? std::string("a file you choose") : state.scenePath.string()) +
                       ", the recovery file stays until you delete it";
    state.showOutput = true;
    return true;
}

std::string noSceneFileMessage(const EditorState& state) {
    std::string message = "Scene not saved: it has no file yet";
    if (state.unreadableStarterScene)
        message += " (" + state.unreadableStarterScene->string() + " failed to open and is left as it was)";
    return message + ". Choose a file to save it to with File > Save As (Ctrl+Shift+S).";
}

const Scene& authoredScene(const EditorState& state) {
    // While play mode runs the live scene is the simulated one.
    return state.playing && state.playSnapshot ? *state.playSnapshot : state.scene;
}

bool hasUnsavedChanges(EditorState& state) {
    return sceneHasUnsavedChanges(state.sceneChanges, authoredScene(state));
}

void markSceneEdited(EditorState& state) {
    if (!state.playing) noteSceneEdit(state.sceneChanges);
}

std::optional<std::filesystem::path> writeAuthoredScene(EditorState& state, const std::filesystem::path& path) {
    if (path.empty()) throw std::runtime_error(noSceneFileMessage(state));
    std::optional<std::filesystem::path> backup = backUpUnreadableScene(state, path);
    saveScene(authoredScene(state), path);
    markSceneSaved(state.sceneChanges, authoredScene(state));
    return backup;
}

void saveSceneAs(EditorState& state, std::filesystem::path path) {
    // No file to save to: the dialog asks for one.
    if (path.empty()) {
        showSaveSceneDialog(state);
        return;
    }
    try {
        if (!path.has_extension()) path += ".fwscene";
        const std::optional<std::filesystem::path> backup = writeAuthoredScene(state, path);
        state.scenePath = path;
        state.statusText = "Scéna uložena: " + path.string();
        if (backup) state.statusText += " | the file that failed to open was kept as " + backup->string();
    } catch (const std::exception& e) {
        state.statusText = std::string("Uložení selhalo: ") + e.what();
    }
    state.showOutput = true;
}

} // namespace halvek
