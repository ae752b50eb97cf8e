// halvek-editor: builds the editor state, starts the render backend and the
// audio engine, and hands the editor frame to the backend's run loop.
#include <cstdio>
#include <string>
#include <vector>

#include "editor/app/StartUp.h"
#include "editor/frame/EditorFrame.h"
#include "editor/services/DefaultSphereMesh.h"
#include "editor/state/EditorState.h"
#include "platform/desktop/DesktopCalls.h"
#include "render/vulkan/RenderBackendFactory.h"

namespace {

int runEditorProgram(int argc, char** argv) {
    using namespace halvek;
    const std::vector<std::string> args(argv, argv + argc);
    const EditorArguments arguments = parseEditorArguments(args);

    EditorState state;
    initEditorState(state, arguments, executableDirectory(argc > 0 ? argv[0] : nullptr), developerSourceRoot(),
                    developerScenePath());
    state.keyForLabel = platform::scancodeForKeyLabel;

    state.backend = createRenderBackend(0);
    if (!state.backend) return 1;
    state.gpuCache.backend = state.backend.get();
    // Models import in worker processes while the frames go on.
    state.gpuCache.importInBackground = true;

    RenderBackendConfig config;
    config.title = "Halvek Engine 0.2 | Ferrowind";
    config.width = 1600;
    config.height = 900;
    config.vsync = state.vsyncRequested;
    config.frameRateLimit = state.fpsCap;
    config.rayTracing = state.rayTracing;
    config.upscaling = state.upscaling;
    if (!state.backend->initialize(config)) return 2;

    state.defaultMesh = state.backend->uploadMesh(makeUvSphereMesh());
    state.audioReady = state.audio.init();
    createMcpFolders(state.mcpRoot);

    const int result = state.backend->runEditor(
        [&state](float dt, const InputState& input, RenderFrame& frame) {
            return runEditorFrame(state, dt, input, frame);
        });
    return editorExitCode(result, state.liveRenderSmoke, state.liveRenderPassed, state.runEndedOnFailedFrame);
}

} // namespace

int main(int argc, char** argv) {
    return runEditorProgram(argc, argv);
}
