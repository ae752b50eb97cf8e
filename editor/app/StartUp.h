// The editor's start-up in pieces: command line, folders, starter scene with
// its player-start fix-up, the state's set-up and the exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/Scene.h"

namespace halvek {

struct EditorState;

struct EditorArguments {
    bool smoke = false;            // "--smoke" or "--live-render-smoke"
    bool liveRenderSmoke = false;  // "--live-render-smoke"
    bool vsync = false;            // "--vsync"
};

// Every argument after the program's own is compared whole; others are ignored.
EditorArguments parseEditorArguments(const std::vector<std::string>& args);

// The folder of the running executable: the kernel's link to it first, then
// the absolute form of argv[0], then the current folder.
std::filesystem::path executableDirectory(const char* argv0);

// The executable's folder when it holds both "assets" and "docs", else the
// developer source folder.
std::filesystem::path chooseEngineRoot(const std::filesystem::path& executableDir,
                                       const std::filesystem::path& developerRoot);

// "samples/Starter.fwscene" in a packaged folder, else the developer scene.
std::filesystem::path starterScenePath(const std::filesystem::path& engineRoot,
                                       const std::filesystem::path& executableDir,
                                       const std::filesystem::path& developerScene);

// The source tree and scene the editor falls back to outside a packaged folder.
std::filesystem::path developerSourceRoot();
std::filesystem::path developerScenePath();

struct StarterScene {
    Scene scene{"Untitled"};
    // The reader's message when the file exists but could not be read; it
    // names the file.
    std::optional<std::string> loadError;
};

// Reads the starter scene; a name that is not there gives the blank
// "Untitled" scene silently, anything else that fails (a broken file, a link
// leading nowhere, another user's link) the blank scene and the reader's
// message.
StarterScene loadStarterScene(const std::filesystem::path& path);

// Entities named "PlayerSpawn_..." lose their player start; when no player
// start is left, a "PlayerStart" is added on the first terrain (or the origin).
void fixPlayerStarts(Scene& scene);

// Builds the whole state before the backend exists: folders, starter scene,
// assets, preferences and plugins. File-system failures print one "[Editor] "
// line each and start-up goes on with what it has.
void initEditorState(EditorState& state, const EditorArguments& args, const std::filesystem::path& executableDir,
                     const std::filesystem::path& developerRoot, const std::filesystem::path& developerScene);

// Offers the recovery files of every scene of the project (findProjectRecoveryFiles
// over the asset folder, the games folder and the starter scene's folder),
// the starter scene's first: the status line names the first, the Output tab
// and standard error each one, and the next frame asks what becomes of them,
// one at a time. Nothing when there is none.
void offerRecoveryFiles(EditorState& state);

// Starts the background imports of every model the scene draws (enabled,
// visible mesh entities), before the renderer starts: their workers run
// while it does, and the first frames take the models as they arrive.
void importSceneModelsAhead(EditorState& state);

// Creates "<engine root>/runtime/mcp/inbox" and "outbox"; the bridge folders
// it creates get owner-only access whatever the umask, existing ones are left
// as they are (the bridge refuses them while others can write them).
// False after printing the failure.
bool createMcpFolders(const std::filesystem::path& mcpRoot);

// A non-zero run-loop result as it is; else 3 for a run whose last frame
// failed (a smoke run's ninth), 9 for a live render check that did not pass,
// else 0.
int editorExitCode(int runResult, bool liveRenderSmoke, bool liveRenderPassed, bool endedOnFailedFrame);

} // namespace halvek
