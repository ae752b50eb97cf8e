// Editor start-up: arguments, folders, starter scene, state and exit code.
#include "editor/app/StartUp.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "editor/commands/RecoveryOffers.h"
#include "editor/commands/EditorPrefs.h"
#include "editor/commands/SceneCommands.h"
#include "editor/state/EditorState.h"
#include "editor/world/ImportCopy.h"
#include "engine/core/McpBridgeFolders.h"
#include "engine/core/TerminalText.h"
#include "engine/scene/SceneFile.h"
#include "engine/sim/TerrainQuery.h"
#include "platform/desktop/DesktopCalls.h"

namespace halvek {

namespace {
// Used for start-up steps the editor continues past. The exception text is escaped by terminalText
// and flushed at once, so it appears even if the process ends soon after.
void reportStartupFailure(const char* what, const std::exception& e) {
    std::fprintf(stderr, "[Editor] %s: %s\n", what, terminalText(e.what()).c_str());
    std::fflush(stderr);
}

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}
} // namespace

// args[0] is the program name and is skipped, and unknown arguments are ignored. For example,
// {"editor", "--live-render-smoke", "--vsync"} sets smoke, liveRenderSmoke and vsync, because
// --live-render-smoke also implies --smoke.
EditorArguments parseEditorArguments(const std::vector<std::string>& args) {
    EditorArguments result;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--smoke") {
            result.smoke = true;
        } else if (args[i] == "--live-render-smoke") {
            result.smoke = true;
            result.liveRenderSmoke = true;
        } else if (args[i] == "--vsync") {
            result.vsync = true;
        }
    }
    return result;
}

// Three tries, in order: the platform's own executable path; then argv[0] made absolute against
// the working folder, whose throw is swallowed; and last the working folder itself, which is empty
// when even that cannot be read.
std::filesystem::path executableDirectory(const char* argv0) {
    if (const auto self = platform::executablePath()) return self->parent_path();
    try {
        if (argv0 != nullptr && *argv0 != '\0') return std::filesystem::absolute(argv0).parent_path();
    } catch (const std::exception&) {
    }
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::filesystem::path chooseEngineRoot(const std::filesystem::path& executableDir,
                                       const std::filesystem::path& developerRoot) {
    // An executable folder holding both assets and docs is taken as an installed engine root.
    // Otherwise the build-time developer tree is used.
    if (isFolder(executableDir / "assets") && isFolder(executableDir / "docs")) return executableDir;
    return developerRoot;
}

std::filesystem::path starterScenePath(const std::filesystem::path& engineRoot,
                                       const std::filesystem::path& executableDir,
                                       const std::filesystem::path& developerScene) {
    // The installed layout is recognised by chooseEngineRoot having returned the executable folder
    // itself.
    if (engineRoot == executableDir) return engineRoot / "samples" / "Starter.fwscene";
    return developerScene;
}

StarterScene loadStarterScene(const std::filesystem::path& path) {
    StarterScene result;
    // An empty path returns the default-constructed StarterScene, with no loadError.
    if (path.empty()) return result;
    // Only a name that is not there at all gives the blank scene silently; a
    // link (also one leading nowhere) or a name that cannot even be looked at
    // (a link the system will not follow) goes to the reader, which says why.
    std::error_code ec;
    std::error_code linkError;
    // When exists fails, ec is set, so the path still goes on to loadScene and the failure is
    // reported instead of hidden.
    if (!std::filesystem::exists(path, ec) && !ec &&
        !std::filesystem::is_symlink(std::filesystem::symlink_status(path, linkError)))
        return result;
    // A scene that fails to load is replaced by one named Untitled. The reason goes into loadError
    // for initEditorState to report.
    try {
        result.scene = loadScene(path);
    } catch (const std::exception& e) {
        result.scene = Scene("Untitled");
        result.loadError = sceneOpenFailureText(path, e);
    }
    return result;
}

void offerRecoveryFiles(EditorState& state) {
    // The folders of the project's scenes: the assets, the games, and the
    // starter scene's own folder.
    std::vector<std::filesystem::path> folders{state.assetRoot, state.engineRoot / "games"};
    if (!state.scenePath.empty()) folders.push_back(state.scenePath.parent_path());
    RecoverySearch search = findProjectRecoveryFiles(folders);
    // stoppedIn is non-empty when the search stopped at its entry limit. The count shown is the
    // default limit's.
    if (!search.stoppedIn.empty()) {
        const std::string line = "The search for recovery files stopped after " +
                                 std::to_string(RecoverySearchLimits{}.entries) + " entries of " +
                                 terminalText(search.stoppedIn.string()) + "; files further in are not offered";
        addOutputLine(state.outputLog, line);
        std::fprintf(stderr, "[Editor] %s\n", line.c_str());
    }
    // The starter scene's own files are asked about first.
    std::error_code ec;
    const std::filesystem::path starter = std::filesystem::absolute(state.scenePath, ec).lexically_normal();
    // stable_partition moves the starter scene's recoveries to the front while keeping the
    // search's order within each group. A scene with no path moves nothing.
    std::stable_partition(search.found.begin(), search.found.end(),
                          [&](const FoundRecovery& copy) { return !state.scenePath.empty() && copy.scene == starter; });
    offerRecoveries(state, search.found);
}

// Entities named PlayerSpawn_ lose their player start. If no other entity keeps one, a PlayerStart
// is added at the x and z of the first terrain entity (the origin when there is none), at the
// terrain height sampled there, or 0 when no height is found.
void fixPlayerStarts(Scene& scene) {
    bool anyStart = false;
    for (Entity& entity : scene.entities()) {
        if (entity.name.starts_with("PlayerSpawn_")) entity.playerStart.reset();
        anyStart = anyStart || entity.playerStart.has_value();
    }
    if (anyStart) return;
    float x = 0.0f;
    float z = 0.0f;
    for (const Entity& entity : scene.entities()) {
        if (entity.terrain) {
            x = entity.transform.position.x;
            z = entity.transform.position.z;
            break;
        }
    }
    const float y = sampleTerrainHeight(scene, x, z).value_or(0.0f);
    Entity& start = scene.createEntity("PlayerStart");
    start.playerStart = PlayerStartComponent{true, true, 1.68f};
    start.transform.position = glm::vec3(x, y, z);
}

void importSceneModelsAhead(EditorState& state) {
    for (const Entity& entity : state.scene.entities()) {
        // Only enabled entities whose mesh is visible are handed to the cache here.
        if (entity.enabled && entity.mesh && entity.mesh->visible) state.gpuCache.importMeshAhead(entity.mesh->path);
    }
}

// A failure is reported and returned as false instead of thrown, so start-up continues without the
// bridge folders.
bool createMcpFolders(const std::filesystem::path& mcpRoot) {
    try {
        createMcpBridgeFolders(mcpRoot);
        return true;
    } catch (const std::exception& e) {
        reportStartupFailure("cannot create the MCP bridge folders", e);
        return false;
    }
}

void initEditorState(EditorState& state, const EditorArguments& args, const std::filesystem::path& executableDir,
                     const std::filesystem::path& developerRoot, const std::filesystem::path& developerScene) {
    state.smokeTest = args.smoke;
    state.liveRenderSmoke = args.liveRenderSmoke;
    state.vsyncRequested = args.vsync;
    state.executableDir = executableDir;
    // The engine root must be chosen first: the starter scene path, the asset root and the MCP
    // root are all derived from it.
    state.engineRoot = chooseEngineRoot(executableDir, developerRoot);
    state.scenePath = starterScenePath(state.engineRoot, executableDir, developerScene);

    StarterScene starter = loadStarterScene(state.scenePath);
    state.scene = std::move(starter.scene);
    if (starter.loadError) {
        const std::string report =
            "[Editor] starter scene load failed, using blank scene: " + terminalText(*starter.loadError);
        std::fprintf(stderr, "%s\n", report.c_str());
        std::fflush(stderr);
        state.statusText = "Starter scene load failed, using blank scene: " + *starter.loadError;
        addOutputLine(state.outputLog, state.statusText);
        state.consoleLog.push_back(report);
        // The blank scene has no file: Save asks for one, so nothing is ever
        // written over the file that failed.
        state.unreadableStarterScene = state.scenePath;
        state.scenePath.clear();
    }
    // This runs before markSceneSaved, so an entity it adds is part of the saved baseline.
    fixPlayerStarts(state.scene);
    // What the editor itself added is no change of the user's.
    markSceneSaved(state.sceneChanges, state.scene);
    // The first entity is selected, or 0 when the scene has no entities.
    state.selectedEntityId = state.scene.entities().empty() ? 0 : state.scene.entities().front().id;

    state.assetRoot = state.engineRoot / "assets";
    state.browserFolder = state.assetRoot;
    // Copies into the imported folder that a killed or crashed run left
    // part way go before anything lists it.
    removeLeftImportTemporaries(state.assetRoot / "imported");
    try {
        AssetDatabase::scan(state.assets, state.assetRoot);
    } catch (const std::exception& e) {
        // A failed scan leaves an empty asset list instead of stopping start-up.
        state.assets.clear();
        reportStartupFailure("asset scan failed", e);
    }

    state.prefsPath = executableDir / "halvek_editor.ini";
    EditorPrefs prefs;
    // A problem reading the preferences file is reported, and whatever prefs then holds is used
    // either way.
    if (const std::string problem = readEditorPrefsFile(state.prefsPath, prefs); !problem.empty()) {
        const std::string report = "[Editor] " + terminalText(problem);
        std::fprintf(stderr, "%s\n", report.c_str());
        std::fflush(stderr);
        state.consoleLog.push_back(report);
    }
    state.language = prefs.language;
    state.layoutVersion = prefs.layoutVersion;

    try {
        state.plugins.scan(executableDir / "plugins");
    } catch (const std::exception& e) {
        // A failed plugin scan leaves an empty registry.
        state.plugins = PluginRegistry{};
        reportStartupFailure("plugin scan failed", e);
    }
    state.mcpRoot = state.engineRoot / "runtime" / "mcp";
}

// A non-zero run result is passed through unchanged. Otherwise, 3 marks a run that ended on a
// failed frame, and 9 marks a live-render smoke run that did not pass. For example, (0, true,
// false, false) gives 9, and (2, true, false, true) gives 2.
int editorExitCode(int runResult, bool liveRenderSmoke, bool liveRenderPassed, bool endedOnFailedFrame) {
    if (runResult != 0) return runResult;
    if (endedOnFailedFrame) return 3;
    return liveRenderSmoke && !liveRenderPassed ? 9 : 0;
}

} // namespace halvek
