// halvek-editor: builds the editor state, starts the render backend and the
// audio engine, and hands the editor frame to the backend's run loop.
#include <chrono>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "editor/app/FrameWatchdog.h"
#include "editor/app/StartUp.h"
#include "editor/bridge/McpStatusAnswerer.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/EditorFrame.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/services/DefaultSphereMesh.h"
#include "editor/state/EditorState.h"
#include "engine/core/GpuWaitWatch.h"
#include "engine/core/TerminalText.h"
#include "engine/scene/SceneFormat.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/desktop/DesktopCalls.h"
#include "platform/window/DisplayLoss.h"
#include "render/vulkan/RenderBackendFactory.h"

namespace {

int runEditorProgram(int argc, char** argv) {
    using namespace halvek;
    const std::vector<std::string> args(argv, argv + argc);
    const EditorArguments arguments = parseEditorArguments(args);

    // The watchdog outlives the state, so that a GPU stuck while the backend
    // shuts down still ends the program.
    FrameWatchdog watchdog;
    installStopSignals();
    EditorState state;
    initEditorState(state, arguments, executableDirectory(argc > 0 ? argv[0] : nullptr), developerSourceRoot(),
                    developerScenePath());
    state.keyForLabel = platform::scancodeForKeyLabel;
    // Work an earlier run kept in a recovery file is offered before anything else.
    if (!state.smokeTest) offerRecoveryFiles(state);

    state.backend = createRenderBackend(0);
    if (!state.backend) return 1;
    state.gpuCache.backend = state.backend.get();

    RenderBackendConfig config;
    config.title = "Halvek Engine 0.2 | Ferrowind";
    config.width = 1600;
    config.height = 900;
    config.vsync = state.vsyncRequested;
    config.frameRateLimit = state.fpsCap;
    config.rayTracing = state.rayTracing;
    config.upscaling = state.upscaling;
    if (!state.backend->initialize(config)) return 2;
    // The editor's own threads start only now: the backend has set the heap
    // for its device, and a thread takes its heap when it first takes memory.
    //
    // The frame function is the only place the scene changes: it runs under
    // this lock, and the watchdog takes the scene only under it. The main
    // thread may take it again inside the frame: a display lost while the
    // frame talks to it (the clipboard) keeps the scene from there.
    std::recursive_timed_mutex sceneLock;
    watchdog.start([&state, &sceneLock]() -> std::optional<RecoverySnapshot> {
        const std::unique_lock lock(sceneLock, std::chrono::seconds(2));
        if (!lock.owns_lock()) return std::nullopt;
        // Under the lock the main thread is outside the frame function, the
        // only place the scene and its changed mark change, so the whole
        // comparison the other ways out make is safe here. In play mode the
        // scene being edited is the one kept aside.
        if (!hasUnsavedChanges(state)) return RecoverySnapshot{state.scenePath, {}};
        return RecoverySnapshot{state.scenePath, writeSceneText(authoredScene(state))};
    });

    // Models import in worker processes while the frames go on. The starter
    // scene's models are handed to workers now, so that they import while
    // the first frames are drawn; once the frames have taken them, a worker
    // waits ready for the next model.
    state.gpuCache.importInBackground = true;
    // Textures are decoded on the cache's thread; frames draw placeholders meanwhile.
    state.gpuCache.decodeTexturesInBackground = true;
    state.gpuCache.imports.settings.keepStandby = true;
    state.gpuCache.imports.settings.launcher = true;
    // Said once: on a kernel without part of it the workers still import,
    // confined as far as the kernel allows.
    if (const std::string missing = platform::missingConfinement(platform::probeConfinement()); !missing.empty())
        std::fprintf(stderr, "[Editor] Import workers run without %s\n", missing.c_str());
    importSceneModelsAhead(state);

    // A lost display ends the editor at once: what the scene holds that its
    // file does not goes to a recovery file first.
    platform::onDisplayLost([&state, &watchdog] {
        if (state.smokeTest || !hasUnsavedChanges(state)) {
            std::fprintf(stderr, "[Editor] The connection to the display was lost; nothing unsaved\n");
            return;
        }
        std::fprintf(stderr,
                     "[Editor] The connection to the display was lost with unsaved changes in %s; keeping them in a "
                     "recovery file\n",
                     terminalText(sceneDisplayName(state)).c_str());
        watchdog.saveRecovery();
    });

    state.defaultMesh = state.backend->uploadMesh(makeUvSphereMesh());
    state.audioReady = state.audio.init();
    createMcpFolders(state.mcpRoot);
    // Status requests are answered while a frame is held up; the thread ends
    // before the state does.
    state.mcpStatusBoard = std::make_shared<McpStatusBoard>();
    McpStatusAnswerer statusAnswerer(state.mcpRoot, state.mcpStatusBoard);
    statusAnswerer.start();

    const int result = state.backend->runEditor(
        [&state, &sceneLock](float dt, const InputState& input, RenderFrame& frame) {
            const std::lock_guard lock(sceneLock);
            return runEditorFrame(state, dt, input, frame);
        });
    // A run that ends on a frame that could not be drawn keeps the user's
    // unsaved work as the watchdog does; so do SIGTERM and SIGHUP, which ask
    // nobody, when the scene holds changes its file does not.
    if ((result == 3 || result == kGpuStallExitCode) && !state.smokeTest) {
        watchdog.saveRecovery();
    } else if (gpuWaitState().stopRequested.load() && !state.smokeTest && [&] {
                   // The watchdog may be judging the same changes under the lock.
                   const std::lock_guard lock(sceneLock);
                   return hasUnsavedChanges(state);
               }()) {
        std::fprintf(stderr, "[Editor] %s with unsaved changes in %s; keeping them in a recovery file\n",
                     stopSignalName(), terminalText(sceneDisplayName(state)).c_str());
        watchdog.saveRecovery();
    }
    watchdog.forgetDocument();
    return editorExitCode(result, state.liveRenderSmoke, state.liveRenderPassed, state.runEndedOnFailedFrame);
}

} // namespace

int main(int argc, char** argv) { return runEditorProgram(argc, argv); }
