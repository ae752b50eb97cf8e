// The editor's whole state, owned by the editor's main for the run and reached
// by reference by the frame and the editor services. Not copyable: the undo
// history and `tr` are bound to fields of this very object.
//
// Members are destroyed in reverse order of declaration, and that order is
// relied on: the audio engine goes first, then the render backend, then the
// renderer message, plugins, console and GPU caches, then the packaging worker
// is joined; play state, undo history, assets, dialogs, scene and paths last.
#pragma once

#include "editor/panels/ModelEditorInfo.h"
#include "editor/panels/TextureEditorInfo.h"
#include "editor/play/PendingAudioRequest.h"
#include "editor/state/EditorPackageBuild.h"
#include "editor/services/FileDialogSlot.h"
#include "editor/services/Localization.h"
#include "editor/services/OutputLog.h"
#include "editor/services/SceneChanges.h"
#include "editor/services/UndoHistory.h"
#include "editor/state/DockRect.h"
#include "editor/state/EditorCamera.h"
#include "editor/state/LeaveRequest.h"
#include "editor/state/RecoveryOffer.h"
#include "editor/tools/WeightPaintCache.h"
#include "editor/world/BrowserThumbnails.h"
#include "editor/world/EditorGpuAssetCache.h"
#include "editor/world/FrameItemCache.h"
#include "editor/world/ImportCopy.h"
#include "editor/world/ImportStatusLine.h"
#include "editor/world/ImportedCopy.h"
#include "editor/world/PendingPlacement.h"
#include "editor/world/TerrainTileEntry.h"
#include "engine/assets/AssetDatabase.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/audio/AudioEngine.h"
#include "engine/plugins/PluginRegistry.h"
#include "engine/scene/Scene.h"
#include "engine/sim/AnimationSystem.h"
#include "engine/sim/FixedStepSimulation.h"
#include "engine/sim/PhysicsWorld.h"
#include "engine/sim/TriggerSystem.h"
#include "platform/dialogs/NativeFileDialogs.h"
#include "render/api/IRenderBackend.h"
#include "render/api/RenderSettings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace halvek {

struct McpStatusBoard;

// What the Hierarchy list remembers between frames: the selection it last
// showed (a different one is scrolled to) and the row where it found it.
struct HierarchyListState {
    std::uint64_t shownSelection = 0;
    int selectedRow = -1;
};

struct EditorState {
    EditorState() { bindCaches(); }
    // For hosts and tests that run a different dialog program.
    explicit EditorState(NativeFileDialogOptions dialogOptions) : fileDialogs(std::move(dialogOptions)) {
        bindCaches();
    }
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // Command line and files.
    bool smokeTest = false;        // "--smoke" or "--live-render-smoke": the frame ends the run itself
    bool liveRenderSmoke = false;  // "--live-render-smoke"
    bool vsyncRequested = false;   // "--vsync"
    std::filesystem::path executableDir;
    std::filesystem::path engineRoot;
    std::filesystem::path scenePath;  // the file Save writes to; empty: Save asks for one
    std::filesystem::path assetRoot;
    std::filesystem::path browserFolder;
    std::filesystem::path prefsPath;
    std::filesystem::path mcpRoot;
    // A starter file that failed to load. The blank scene then has no file;
    // should the user still choose this file in the save dialog, it is kept
    // as "<file>.bak" before the first save over it.
    std::optional<std::filesystem::path> unreadableStarterScene;

    // Document and history.
    Scene scene{"Untitled"};
    std::uint64_t selectedEntityId = 0;  // 0 = nothing selected
    HierarchyListState hierarchyList;
    bool playing = false;
    std::optional<Scene> playSnapshot;
    std::string statusText = "Ready";
    // The Output tab: every status line of the run and each refusal on its own line.
    OutputLog outputLog;
    std::string statusLogged = statusText;  // the status line as the Output tab last took it
    UndoHistory undoHistory{UndoTarget{scene, playing, statusText, selectedEntityId}};
    // What the scene holds that its file does not (the authored scene while playing).
    SceneChanges sceneChanges;
    // The recovery file asked about now, until the user decides, and those
    // asked about after it, one at a time.
    std::optional<RecoveryOffer> recoveryOffer;
    std::deque<RecoveryOffer> waitingRecoveryOffers;
    // Closing the window, Exit or Open waiting for "Save changes?".
    LeaveRequest leave;
    // The undo history's last notice while it still follows the status line.
    std::string undoNotice;
    float undoNoticeSecondsLeft = 0.0f;
    UiLanguage language = UiLanguageCzech;
    std::int32_t layoutVersion = 0;
    Translator tr{language};

    // Assets and dialogs.
    std::vector<AssetEntry> assets;
    std::int32_t selectedAssetIndex = -1;
    std::array<char, 128> assetSearch{};
    // Filter of the open and save scene dialogs.
    DialogFileFilter sceneFileFilter{"Halvek Scene", "fwscene"};
    // Native dialog answers, taken by the frame once per frame each.
    FileDialogSlot openSceneDialog;
    FileDialogSlot saveSceneDialog;
    FileDialogSlot packageFolderDialog;
    // Declared after the slots so that it is destroyed first: its destructor
    // ends the open dialogs and joins their threads before the slots go away.
    NativeFileDialogs fileDialogs;
    bool textureEditorOpen = false;
    bool modelEditorOpen = false;
    std::int32_t textureEditorAsset = -1;
    std::int32_t modelEditorAsset = -1;
    std::int32_t paintBone = -1;
    TextureEditorInfo textureEditorInfo;
    // The folder listing failure the content browser last reported.
    std::string lastBrowserListingError;

    // Simulation and play mode.
    glm::vec3 gravity{0.0f, -9.81f, 0.0f};
    PhysicsWorld physics{gravity};
    FixedStepSimulation simulation;
    AnimationSystem animation;
    TriggerSystem triggers;
    std::vector<PendingAudioRequest> pendingAudio;
    glm::vec3 playerEye{0.0f, 1.68f, 0.0f};
    float playerYaw = 0.0f;
    float playerPitch = 0.0f;
    float playerVerticalSpeed = 0.0f;
    bool playerGrounded = true;
    std::uint64_t playerStartId = 0;
    bool playMouseCaptured = false;
    // Working values of the frame's play-mode step.
    glm::vec3 playerFeet{0.0f};
    float playerEyeHeight = 1.68f;

    // Viewport and tools.
    EditorCamera camera;
    float cameraSpeed = 8.0f;
    glm::vec2 viewportOrigin{0.0f, 0.0f};
    glm::vec2 viewportSize{960.0f, 540.0f};
    bool viewportHovered = false;
    bool viewportFocused = false;
    bool viewportClickPending = false;  // a left click in select mode this frame
    glm::vec2 viewportMouse{0.0f, 0.0f};
    // The UI window the viewport's surface was laid out in this frame (0: not
    // drawn) and the part of the surface it shows; the tools draw there.
    std::uint32_t viewportOverlayWindow = 0;
    glm::vec2 viewportOverlayMin{0.0f, 0.0f};
    glm::vec2 viewportOverlayMax{0.0f, 0.0f};
    glm::vec2 contextMenuPoint{0.0f, 0.0f};
    bool contextMenuRequested = false;
    bool mouseCaptureApplied = false;
    std::int32_t brushTool = 0;  // 0 select, 1 sculpt, 2 foliage, 3 weights
    std::int32_t gizmoMode = 0;  // 0 move, 1 rotate
    std::int32_t sculptMode = 0;  // 0 raise, 1 lower, 2 flatten
    float brushRadius = 2.5f;
    float brushStrength = 0.35f;
    bool sculptStrokeActive = false;
    glm::vec3 lastStrokePoint{99999.0f, 99999.0f, 99999.0f};
    std::uint64_t sculptStrokeEntityId = 0;  // the terrain the running stroke exports at its end
    float foliageScaleMin = 0.85f;
    float foliageScaleMax = 1.15f;
    bool foliageChoppable = true;
    bool foliageSway = true;
    float weightBrushRadius = 42.0f;
    float targetWeight = 1.0f;
    bool eraseWeights = false;
    bool weightStrokeActive = false;
    WeightPaintCache weightPaint;  // the weight brush's baked and skinned copy of the painted character
    std::uint32_t gizmoDragAxis = 0;  // 0 none
    glm::vec3 gizmoStartPosition{0.0f};
    glm::vec3 gizmoStartRotation{0.0f};
    glm::vec2 gizmoStartMouse{0.0f};
    glm::vec2 gizmoAxisScreenDir{0.0f};
    float gizmoAxisPixels = 1.0f;
    float gizmoHandleLength = 1.0f;
    bool newTerrainRequested = false;  // opens the New Terrain dialog
    std::int32_t newTerrainTilesX = 1;
    std::int32_t newTerrainTilesZ = 1;
    float newTerrainTileSize = 64.0f;
    std::int32_t newTerrainResolution = 65;
    float newTerrainHeight = 6.0f;
    std::int32_t newTerrainSeed = 1;
    std::unordered_map<std::string, TerrainTileEntry> terrainTiles;
    std::uint64_t terrainStreamFrame = 0;
    std::uint64_t terrainStreamUploads = 0;
    std::uint64_t terrainStreamEvictions = 0;

    // Panels.
    bool showViewport = true;
    bool showHierarchy = true;
    bool showInspector = true;
    bool showAssets = true;
    bool showConsole = true;
    bool showOutput = true;
    bool showGraphics = true;
    bool showWorld = true;
    bool showPlugins = true;
    bool showAbout = false;
    bool showManual = false;
    bool showThirdPartyNotices = false;
    bool showMcpHelp = false;
    bool resetLayoutRequested = false;
    // Rectangles of the dock regions this frame (centre, left top, left
    // bottom, right, bottom), from the main window's work area.
    std::array<DockRect, kDockRegionCount> dockRegions{};

    // Frame meter and smoke checks.
    float fpsAccumTime = 0.0f;
    std::int32_t fpsFrameCount = 0;
    float fpsValue = 0.0f;
    std::int32_t frameCounter = 0;
    bool liveUpscalerRequested = false;
    bool liveRenderPassed = false;
    // UI key index of the key labelled with a letter on the current keyboard
    // layout (set by main from the platform; tests set their own).
    int (*keyForLabel)(char letter) = nullptr;
    // Distinct failure texts of frames that threw, so each is logged once.
    std::vector<std::string> frameFailuresLogged;
    // The frame that ended the run threw (a smoke run's last frame failed).
    bool runEndedOnFailedFrame = false;

    // Renderer settings.
    std::int32_t qualityProfile = 2;  // "High"
    std::uint32_t fpsCap = 120;
    bool dynamicResolution = false;
    RayTracingSettings rayTracing;
    UpscalingSettings upscaling;

    // Packaging. Joined after the backend and the audio engine are gone.
    bool packageWindowOpen = false;
    EditorPackageBuild packageBuild;

    // Caches of imported assets and GPU handles.
    EditorGpuAssetCache gpuCache;
    // The content browser's shrunk texture thumbnails.
    BrowserThumbnails browserThumbnails;
    FrameItemCache frameItems;
    std::unordered_map<std::string, ModelEditorInfo> modelInfoCache;
    std::unordered_map<std::string, SkeletonInfo> skeletonInfoCache;
    // Dropped models copied into the project whose import still runs; each
    // becomes an entity when its worker is done.
    std::vector<std::string> droppedImports;
    // Models placed from the asset list whose import still runs.
    std::vector<PendingPlacement> pendingPlacements;
    // Copies in the imported folder whose import has not ended, by path.
    std::unordered_map<std::string, ImportedCopy> importedCopies;
    // Dropped and imported files being copied into the imported folder (a
    // .gltf with the files it names); each import starts once its copy is in
    // place.
    ImportCopies importCopies;
    // Where the model of an import whose name was taken by other bytes
    // landed instead ("imported/<stem>-2/<name>"), by the path it was asked
    // for, until its import ends.
    std::unordered_map<std::string, std::string> importLandings;
    // When each import the user waits for began, by copied path, and what
    // the status line said of them last.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> importsStarted;
    ImportStatusLine importStatusLine;
    // Bridge requests whose file could not be deleted, with the modification
    // time they had: not carried out again until the file changes.
    std::unordered_map<std::string, std::filesystem::file_time_type> mcpStuckRequests;
    // Inbox entries refused as requests (another user's file, a link, a FIFO)
    // that could not be removed, with their inode: reported once, never run.
    std::unordered_map<std::string, std::uint64_t> mcpRefusedRequests;
    // Bridge imports whose model still imports in the background: the answer
    // file's name, the copied model and when the request was taken. Answered
    // when the worker is done, or, when that takes too long for halvek-mcp
    // to wait, with "still importing" (the model is then placed as a dropped
    // one is).
    struct PendingMcpImport {
        std::string answerName;
        std::string model;
        std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
    };
    std::vector<PendingMcpImport> mcpPendingImports;
    // Why the bridge is off (its folders can be changed by others), as last
    // reported; empty while it runs.
    std::string mcpBridgeProblem;
    // Shared with the thread that answers status requests while a frame is
    // held up; none where no such thread runs (tests, smoke runs).
    std::shared_ptr<McpStatusBoard> mcpStatusBoard;

    // Console.
    std::vector<std::string> consoleLog{"Halvek Engine CMD připravena. Napiš help."};
    std::array<char, 512> consoleInput{};
    bool consoleScrollToBottom = true;
    bool consoleSawPlaying = false;  // play mode as the console panel last saw it

    PluginRegistry plugins;
    std::string rendererMessage = "Live renderer settings ready";

    // The render backend; destroyed after the audio engine.
    std::unique_ptr<IRenderBackend> backend;
    std::uint32_t defaultMesh = 0;  // handle of the default sphere

    // Audio; destroyed first.
    AudioEngine audio;
    bool audioReady = false;
    std::unordered_map<std::string, std::uint32_t> audioClipCache;
    std::unordered_map<std::uint64_t, std::uint32_t> activeVoices;  // entity id -> voice
    std::uint32_t previewVoice = 0;

private:
    void bindCaches() {
        gpuCache.statusText = &statusText;
        gpuCache.outputLog = &outputLog;
        undoHistory.reportEditsTo(&sceneChanges);
        gpuCache.engineRoot = &engineRoot;
    }
};

} // namespace halvek
