// The Inspector's cost in headless editor frames (fake render backend, Dear
// ImGui without a renderer): the panel alone for an entity with every
// component against the same panel for a bare entity; and frames of a terrain
// slider drag at resolution 257: regenerating in every frame of the drag (OBJ
// export, asset rescan, tile rebuilt by the streaming), against what the
// Inspector does during a drag (only the streamed tile follows; the OBJ is
// written when the drag ends), against a frame without a drag. The drag
// frames run once with the recording fake backend and once with tile uploads
// going to the machine's Vulkan driver (needs a display; make bench gives one).
#include <benchmark/benchmark.h>

#include "editor/frame/DockLayout.h"
#include "editor/panels/InspectorPanel.h"
#include "editor/world/TerrainEditing.h"
#include "render/vulkan/RenderBackendFactory.h"
#include "tests/support/EditorHarness.h"

namespace {

using namespace halvek;

Entity& selectNew(EditorState& state, bool everyComponent) {
    state.scene.entities().clear();
    Entity& e = state.scene.createEntity("Bench");
    state.selectedEntityId = e.id;
    if (!everyComponent) return e;
    e.mesh = MeshComponent{"models/hero.glb", 0, true};
    e.terrain = TerrainComponent{};
    e.terrain->tilesX = 4;
    e.material = MaterialComponent{};
    e.rigidBody = RigidBodyComponent{};
    e.animation = AnimationComponent{};
    e.replication = ReplicationComponent{};
    e.ai = AiComponent{};
    e.playerStart = PlayerStartComponent{};
    e.audioSource = AudioSourceComponent{};
    e.vegetation = VegetationComponent{};
    e.character = CharacterComponent{};
    e.trigger = TriggerComponent{};
    e.trigger->actions.resize(4);
    MeshAsset rig;
    rig.bones.resize(40);
    state.gpuCache.meshAssets[state.gpuCache.key("models/hero.glb")] = rig;
    return e;
}

void inspectorFrames(benchmark::State& bench, bool everyComponent) {
    test::EditorHarness editor;
    ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 24000.0f);  // nothing clipped away
    selectNew(editor.state(), everyComponent);
    editor.frame();
    for (auto _ : bench) {
        editor.ui().frame([&] {
            updateDockLayout(editor.state());
            drawInspectorPanel(editor.state());
        });
    }
}

void BM_InspectorEveryComponent(benchmark::State& bench) { inspectorFrames(bench, true); }
void BM_InspectorBareEntity(benchmark::State& bench) { inspectorFrames(bench, false); }

enum class Drag { None, TilesFollow, RegenerateEveryFrame };

// Whole editor frames with a 257-resolution one-tile terrain selected; while
// dragging each frame changes the height as a drag would.
void terrainFrames(benchmark::State& bench, Drag drag, bool vulkan = false) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    if (vulkan) {
        state.backend = createRenderBackend(0);
        RenderBackendConfig config;
        config.title = "Halvek inspector benchmark";
        config.width = 640;
        config.height = 360;
        if (!state.backend->initialize(config)) {
            bench.SkipWithError("backend initialisation failed");
            return;
        }
        state.gpuCache.backend = state.backend.get();
    }
    state.scene.entities().clear();
    Entity& created = state.scene.createEntity("Terrain");
    created.terrain = TerrainComponent{};
    created.terrain->resolution = 257;
    state.selectedEntityId = created.id;
    const std::uint64_t id = created.id;
    regenerateTerrain(state, created);
    state.camera.position = {32.0f, 20.0f, 32.0f};  // over the tile, so it is streamed
    editor.frame();
    const std::uint64_t uploadsBefore = state.terrainStreamUploads;
    for (auto _ : bench) {
        if (drag != Drag::None) {
            Entity& e = *state.scene.findEntity(id);
            e.terrain->heightAmplitude = e.terrain->heightAmplitude > 10.0f ? 6.0f : e.terrain->heightAmplitude + 0.1f;
            if (drag == Drag::RegenerateEveryFrame) regenerateTerrainOrReport(state, e);
        }
        editor.frame();
    }
    bench.counters["tile_uploads"] = static_cast<double>(state.terrainStreamUploads - uploadsBefore);
}

void BM_TerrainDragRegenerateEveryFrame257(benchmark::State& bench) { terrainFrames(bench, Drag::RegenerateEveryFrame); }
void BM_TerrainDragTilesFollow257(benchmark::State& bench) { terrainFrames(bench, Drag::TilesFollow); }
void BM_TerrainNoDrag257(benchmark::State& bench) { terrainFrames(bench, Drag::None); }
void BM_TerrainDragRegenerateEveryFrame257Vulkan(benchmark::State& bench) {
    terrainFrames(bench, Drag::RegenerateEveryFrame, true);
}
void BM_TerrainDragTilesFollow257Vulkan(benchmark::State& bench) { terrainFrames(bench, Drag::TilesFollow, true); }

} // namespace

BENCHMARK(BM_InspectorEveryComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectorBareEntity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerrainDragRegenerateEveryFrame257)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TerrainDragTilesFollow257)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TerrainNoDrag257)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerrainDragRegenerateEveryFrame257Vulkan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TerrainDragTilesFollow257Vulkan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
