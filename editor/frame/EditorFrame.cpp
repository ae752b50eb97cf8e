// The order of work of one editor frame, the smoke checks and the title.
#include "editor/frame/EditorFrame.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/bridge/McpBridge.h"
#include "editor/commands/SceneCommands.h"
#include "editor/frame/DockLayout.h"
#include "editor/frame/MainMenu.h"
#include "editor/frame/RecoveryPrompt.h"
#include "editor/frame/Shortcuts.h"
#include "editor/frame/UnsavedChangesPrompt.h"
#include "editor/frame/UndoNotice.h"
#include "editor/panels/AssetEditors.h"
#include "editor/panels/ConsolePanel.h"
#include "editor/panels/ContentBrowser.h"
#include "editor/panels/DocumentPanels.h"
#include "editor/panels/GraphicsPanel.h"
#include "editor/panels/HierarchyPanel.h"
#include "editor/panels/InspectorPanel.h"
#include "editor/panels/PluginsPanel.h"
#include "editor/panels/SelectionPreview.h"
#include "editor/panels/ViewportPanel.h"
#include "editor/panels/WorldPanel.h"
#include "editor/play/PlayMode.h"
#include "editor/play/PlaySimulation.h"
#include "editor/project/PackageWindow.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportTools.h"
#include "editor/world/AssetPlacement.h"
#include "editor/world/RenderFrameFill.h"
#include "editor/world/TerrainEditing.h"
#include "render/upscale/UpscalerChoice.h"
#include "engine/core/TerminalText.h"

namespace halvek {

namespace {
enum class LiveCheck { Continue, Passed, Failed };

// "--smoke" alone ends the editor after its ninth frame.
bool smokeRunGoesOn(const EditorState& state) {
    return !(state.smokeTest && !state.liveRenderSmoke && state.frameCounter > 8);
}

// Only with "--live-render-smoke": FSR 3.1 from the second frame on, then
// waiting for the backend to count a real dispatch.
LiveCheck runLiveRenderCheck(EditorState& state) {
    IRenderBackend& backend = *state.backend;
    if (!state.liveUpscalerRequested && state.frameCounter >= 1) {
        state.upscaling.enabled = true;
        state.upscaling.backend = 2;
        state.upscaling.quality = 1;
        state.upscaling.sharpness = 0.18f;
        state.liveUpscalerRequested = true;
        const bool ok = backend.applyUpscalingSettings(state.upscaling, state.rendererMessage);
        std::cout << "[EditorLiveSmoke] runtime FSR enable=" << (ok ? "OK" : "FAIL")
                  << " status=" << state.rendererMessage << '\n'
                  << std::flush;
    }
    if (state.liveUpscalerRequested) {
        if (const std::uint64_t dispatches = backend.upscalerDispatchCount(); dispatches != 0) {
            state.liveRenderPassed = true;
            const UpscalingStatus& status = backend.upscalingStatus();
            std::cout << "[EditorLiveSmoke] PASS real_dispatches=" << dispatches
                      << " active=" << upscalerName(status.resolvedBackend) << " ratio=" << status.upscaleRatio
                      << '\n'
                      << std::flush;
            return LiveCheck::Passed;
        }
    }
    if (state.frameCounter > 24) {
        std::cerr << "[EditorLiveSmoke] FAIL no real vendor upscaler dispatch\n" << std::flush;
        return LiveCheck::Failed;
    }
    return LiveCheck::Continue;
}

// Draws a panel whose widgets edit the scene in place: the world settings and
// the selected entity. What the panel can change is looked at before and
// after it draws, so every edit it makes (a field, a button, a menu item) is
// reported in the frame it is made, whatever widget made it.
template <class Draw>
void drawEditingPanel(EditorState& state, Draw draw) {
    const std::uint64_t entityId = state.selectedEntityId;
    const std::uint64_t before = panelPartFingerprint(state.scene, entityId);
    draw(state);
    if (panelPartFingerprint(state.scene, entityId) != before) markSceneEdited(state);
}

// Steps 1 to 28; false ends the run loop.
bool runFrameSteps(EditorState& state, float dt, const InputState& input, RenderFrame& frame) {
    // Models whose import workers are done arrive before anything asks for them.
    state.gpuCache.collectImports();
    // Skinned copies of characters that are gone are let go of.
    state.gpuCache.releaseGoneCharacters(state.scene);
    // Meshes whose memory is ready go in before this frame draws.
    state.gpuCache.stepMeshUploads();
    state.gpuCache.collectTextures();
    finishDroppedImports(state);
    McpBridge::processInbox(state);
    const bool saveAnswered = saveDialogAnswered(state);
    takeDialogResults(state);
    if (continueAfterSaveAs(state, saveAnswered)) return false;
    // Closing the window asks first when there are unsaved changes.
    if (input.closeRequested && leaveScene(state, LeaveKind::Exit)) return false;
    // The counter and the fly camera follow the wall clock; the simulation
    // keeps the clamped dt.
    updateFrameMeter(state, input.realFrameSeconds);
    for (const std::string& file : input.droppedFiles) importDroppedFile(state, file);
    if (state.liveRenderSmoke && runLiveRenderCheck(state) != LiveCheck::Continue) return false;

    updateDockLayout(state);
    if (!drawMainMenuBar(state)) return false;
    applyShortcuts(state, state.keyForLabel);
    // Escape while a question is up is the question's, not the game's.
    const bool asking = state.leave.kind != LeaveKind::None || state.recoveryOffer.has_value();
    if (!drawUnsavedChangesPrompt(state)) return false;

    drawNewTerrainDialog(state);
    drawViewportPanel(state, input);
    drawEditingPanel(state, drawHierarchyPanel);
    drawEditingPanel(state, drawInspectorPanel);
    drawContentBrowser(state);
    drawTextureEditor(state);
    drawEditingPanel(state, drawModelEditor);
    drawPackageWindow(state);
    drawGraphicsPanel(state);
    drawEditingPanel(state, [dt](EditorState& s) { drawWorldPanel(s, dt); });
    // The selection preview ends the World panel's window.
    drawPluginsPanel(state);
    drawConsolePanel(state);
    drawDocumentPanels(state);
    // Over the panels once they are there: a modal window opened before
    // windows that appear in the same frame is one they cannot go behind.
    drawRecoveryPrompt(state);

    // Simulation phase.
    if (state.playing && input.escapePressed && !asking) stopPlayMode(state);
    if (state.playing) stepPlaySimulation(state, dt);
    updateViewportCamera(state, input.realFrameSeconds, input);
    if (state.playing) updatePlayer(state, dt, input);
    writeFrameCamera(state, input, frame);
    updateAudioQueue(state, dt, frame);
    if (!state.playing) {
        applyWeightPainting(state, input, frame);
        updateGizmo(state, input, frame);
        applyClickPicking(state, frame);
    }
    showUndoNotice(state, input.realFrameSeconds);
    fillRenderFrame(state, frame);
    // While a question waits, the pointer is free to answer it.
    frame.captureMouse = (frame.captureMouse || state.playing || state.mouseCaptureApplied) &&
                         state.leave.kind == LeaveKind::None && !state.recoveryOffer;

    refreshSceneChanges(state.sceneChanges, authoredScene(state));
    frame.windowTitle = editorWindowTitle(state);
    ++state.frameCounter;
    return smokeRunGoesOn(state);
}

void reportFrameFailure(EditorState& state, const std::string& message) {
    state.statusText = "Frame failed: " + message;
    if (std::find(state.frameFailuresLogged.begin(), state.frameFailuresLogged.end(), message) ==
        state.frameFailuresLogged.end()) {
        state.frameFailuresLogged.push_back(message);
        std::fprintf(stderr, "[Editor] frame failed: %s\n", terminalText(message).c_str());
        std::fflush(stderr);
    }
}

// Closes whatever the failed frame left open (windows, child windows, tab
// bars, id and style stacks), so the run loop can end the UI frame.
void recoverUiStacks() {
    if (ImGui::GetCurrentContext() != nullptr) ImGui::ErrorCheckEndFrameRecover(nullptr);
}

// A failed frame is counted like any other, so a smoke run whose frames keep
// failing still ends after its ninth.
bool countFailedFrame(EditorState& state) {
    ++state.frameCounter;
    if (smokeRunGoesOn(state)) return true;
    state.runEndedOnFailedFrame = true;
    return false;
}
} // namespace

void updateFrameMeter(EditorState& state, float seconds) {
    // A frame without a previous one (the first of a run) spans no time.
    if (!(seconds > 0.0f)) return;
    state.fpsAccumTime += seconds;
    state.fpsFrameCount += 1;
    const bool windowFull = state.fpsAccumTime >= 0.35f;
    // Until the first window is full the figure is the rate so far, so the
    // counter never reads 0 once a frame has been timed.
    if (windowFull || state.fpsValue == 0.0f)
        state.fpsValue = static_cast<float>(state.fpsFrameCount) / state.fpsAccumTime;
    if (windowFull) {
        state.fpsAccumTime = 0.0f;
        state.fpsFrameCount = 0;
    }
}

std::string frameRateText(float fps) {
    char text[32];
    // Rounded as printed: 9.96 reads "FPS 10", not "FPS 10.0".
    if (fps < 9.95f) {
        std::snprintf(text, sizeof text, "FPS %.1f", static_cast<double>(fps));
    } else {
        std::snprintf(text, sizeof text, "FPS %.0f", static_cast<double>(fps));
    }
    return text;
}

std::string editorWindowTitle(const EditorState& state) {
    return "Halvek Engine 0.2 | Ferrowind | " + sceneDisplayName(state) + (state.sceneChanges.unsaved ? "*" : "") +
           " | " + std::string(state.playing ? "PLAY" : "EDIT") + " | " +
           std::to_string(state.scene.entities().size()) + " entities | terrain resident " +
           std::to_string(state.terrainTiles.size());
}

bool runEditorFrame(EditorState& state, float dt, const InputState& input, RenderFrame& frame) {
    const bool goesOn = runGuardedFrame(state, [&] { return runFrameSteps(state, dt, input, frame); });
    // What the frame left on the status line goes to the Output tab too,
    // except the running word on an import: the tab keeps its start and end.
    if (state.statusText != state.statusLogged) {
        state.statusLogged = state.statusText;
        if (state.statusText != state.importStatusLine.shown) addOutputLine(state.outputLog, state.statusText);
    }
    return goesOn;
}

bool runGuardedFrame(EditorState& state, const std::function<bool()>& steps) {
    try {
        return steps();
    } catch (const std::exception& e) {
        recoverUiStacks();
        reportFrameFailure(state, e.what());
    } catch (...) {
        recoverUiStacks();
        reportFrameFailure(state, "unknown exception");
    }
    return countFailedFrame(state);
}

} // namespace halvek
