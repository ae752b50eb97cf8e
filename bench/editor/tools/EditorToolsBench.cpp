// Editor tool costs, each beside a yardstick doing the same work the plain way:
// - a 500-stamp sculpt stroke over 81 resident terrain tiles: regenerating the
//   terrain at every stamp (every tile rebuilt) against keeping the tiles a
//   stamp cannot reach and exporting once at the stroke's end;
// - on a 16 x 16-tile terrain with 81 resident tiles, the frame that ends a
//   stroke against an ordinary frame of the same stroke that adds one stamp;
// - weight-brush frames on a 50,000-vertex character: baking, posing and
//   skinning every vertex with list scans each frame against the brush's cache;
// - a play-mode frame with 1,000 rigid bodies and 100 triggers against the
//   physics step alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "tests/support/HeadlessUi.h"
#include <unistd.h>

#include "editor/panels/ViewportPanel.h"
#include "editor/play/PlayMode.h"
#include "editor/play/PlaySimulation.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportOverlay.h"
#include "editor/tools/ViewportTools.h"
#include "editor/world/RenderFrameFill.h"
#include "editor/world/TerrainEditing.h"
#include "engine/sim/Skinning.h"
#include "engine/sim/TerrainGenerator.h"
#include "tests/support/FakeRenderBackend.h"

namespace {

using namespace halvek;

// --- sculpt --------------------------------------------------------------------

struct SculptBench {
    std::filesystem::path root;
    EditorState state;
    test::FakeRenderBackend* backend = nullptr;
    std::uint64_t terrain = 0;

    SculptBench(std::uint16_t tiles = 9, float tileSize = 32.0f, std::uint32_t resolution = 33) {
        root = std::filesystem::temp_directory_path() / ("halvek-sculpt-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "assets");
        state.engineRoot = root;
        state.assetRoot = root / "assets";
        auto fake = std::make_unique<test::FakeRenderBackend>();
        backend = fake.get();
        state.backend = std::move(fake);
        Entity& e = state.scene.createEntity("Terrain");
        TerrainComponent t;
        t.tilesX = tiles;
        t.tilesZ = tiles;
        t.sizeX = tiles * tileSize;
        t.sizeZ = tiles * tileSize;
        t.tileSize = tileSize;
        t.resolution = resolution;
        t.streamRadius = 4;  // the 81 tiles around the centre
        e.terrain = t;
        terrain = e.id;
        state.selectedEntityId = terrain;
        state.brushTool = 1;
        state.viewportHovered = true;
        state.camera.position = glm::vec3(0.0f, 30.0f, 0.0f);
        stream();
    }
    ~SculptBench() {
        state.backend.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    Entity& entity() { return *state.scene.findEntity(terrain); }
    // The frame's tile streaming around the camera.
    void stream() {
        RenderFrame frame;
        frame.cameraPosition = state.camera.position;
        streamTerrainTiles(state, entity(), state.camera.position, frame);
        backend->uploadedMeshes.clear();
    }
    // A stroke of 500 stamps across the terrain (at least the stamp spacing apart).
    static glm::vec3 strokePoint(int i) {
        const float s = static_cast<float>(i) * 0.5f;
        return glm::vec3(-120.0f + s * 0.95f, 0.0f, -60.0f + 40.0f * std::sin(s * 0.05f));
    }
};

void BM_SculptStroke_RegenerateEveryStamp(benchmark::State& bench) {
    std::uint64_t uploads = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        SculptBench s;
        const std::uint64_t before = s.state.terrainStreamUploads;
        bench.ResumeTiming();
        s.state.undoHistory.push("Terrain sculpt tah");
        for (int i = 0; i < 500; ++i) {
            Entity& e = s.entity();
            const glm::vec3 p = SculptBench::strokePoint(i);
            TerrainStamp stamp;
            stamp.x = p.x;
            stamp.z = p.z;
            stamp.radius = s.state.brushRadius;
            stamp.strength = s.state.brushStrength;
            stamp.targetHeight = TerrainGenerator::sampleHeight(*e.terrain, p.x, p.z);
            e.terrain->stamps.push_back(stamp);
            regenerateTerrain(s.state, e);
            s.stream();
        }
        uploads = s.state.terrainStreamUploads - before;
    }
    bench.counters["tile_builds"] = static_cast<double>(uploads);
}
BENCHMARK(BM_SculptStroke_RegenerateEveryStamp)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SculptStroke_KeepTilesExportAtEnd(benchmark::State& bench) {
    std::uint64_t uploads = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        SculptBench s;
        const std::uint64_t before = s.state.terrainStreamUploads;
        bench.ResumeTiming();
        for (int i = 0; i < 500; ++i) {
            updateSculptStroke(s.state, true, false, SculptBench::strokePoint(i));
            s.stream();
        }
        updateSculptStroke(s.state, false, true, glm::vec3(0.0f));
        s.stream();
        uploads = s.state.terrainStreamUploads - before;
    }
    bench.counters["tile_builds"] = static_cast<double>(uploads);
}
BENCHMARK(BM_SculptStroke_KeepTilesExportAtEnd)->Unit(benchmark::kMillisecond)->Iterations(2);

// Whole editor frames of a stroke on a 16 x 16-tile terrain as the New Terrain
// dialog makes it (64 m tiles, 65 vertices a side, radius 4): the viewport's
// stroke step, then the frame fill that streams the 81 tiles around the camera.
struct StrokeFrames {
    SculptBench s{16, 64.0f, 65};
    std::uint64_t buildsBefore = 0;
    std::uint64_t destroysBefore = 0;

    StrokeFrames() { s.state.scene.world.skyEnabled = false; }  // the frame's terrain work alone
    void frame(bool down, bool released, const glm::vec3& point) {
        updateSculptStroke(s.state, down, released, point);
        RenderFrame f;
        writeFrameCamera(s.state, InputState{}, f);
        fillRenderFrame(s.state, f);
        s.backend->uploadedMeshes.clear();
    }
    // The i-th point of a short stroke inside tile (8, 8), the stamp spacing apart.
    static glm::vec3 point(int i) { return glm::vec3(20.0f + 0.5f * static_cast<float>(i), 0.0f, 30.0f); }
    // Ends any earlier stroke, puts the terrain back to no stamps with every
    // tile current, and runs the first `stamps` frames of a new stroke.
    void strokeUpTo(int stamps) {
        if (s.state.sculptStrokeActive) frame(false, true, glm::vec3(0.0f));
        s.entity().terrain->stamps.clear();
        frame(false, false, glm::vec3(0.0f));
        for (int i = 0; i < stamps; ++i) frame(true, false, point(i));
        buildsBefore = s.state.terrainStreamUploads;
        destroysBefore = s.backend->destroyedMeshes.size();
    }
};

constexpr int kStrokeStamps = 8;

// Each iteration times one frame after the same eight stamps: the ninth stamp,
// or the release of the button.
void timeStrokeFrame(benchmark::State& bench, bool release) {
    StrokeFrames f;
    std::uint64_t builds = 0;
    std::uint64_t destroys = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        f.strokeUpTo(kStrokeStamps);
        bench.ResumeTiming();
        if (release) {
            f.frame(false, true, glm::vec3(0.0f));
        } else {
            f.frame(true, false, StrokeFrames::point(kStrokeStamps));
        }
        builds += f.s.state.terrainStreamUploads - f.buildsBefore;
        destroys += f.s.backend->destroyedMeshes.size() - f.destroysBefore;
    }
    bench.counters["tile_builds"] = benchmark::Counter(static_cast<double>(builds), benchmark::Counter::kAvgIterations);
    bench.counters["tile_destroys"] =
        benchmark::Counter(static_cast<double>(destroys), benchmark::Counter::kAvgIterations);
}

// Yardstick: an ordinary frame of the stroke, one stamp inside one tile.
void BM_SculptFrame_Stamp(benchmark::State& bench) { timeStrokeFrame(bench, false); }
BENCHMARK(BM_SculptFrame_Stamp)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SculptFrame_Release(benchmark::State& bench) { timeStrokeFrame(bench, true); }
BENCHMARK(BM_SculptFrame_Release)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- weight brush --------------------------------------------------------------

constexpr int kGridX = 250;
constexpr int kGridY = 200;  // 50,000 vertices

MeshAsset characterMesh() {
    MeshAsset mesh;
    mesh.name = "hero.glb";
    mesh.bones.push_back(Bone{"root", -1, glm::mat4(1.0f), glm::mat4(1.0f)});
    for (int b = 1; b < 24; ++b) mesh.bones.push_back(Bone{"bone" + std::to_string(b), b - 1, glm::mat4(1.0f), glm::mat4(1.0f)});
    mesh.vertices.reserve(kGridX * kGridY);
    for (int y = 0; y < kGridY; ++y) {
        for (int x = 0; x < kGridX; ++x) {
            Vertex v;
            v.position = glm::vec3(-1.0f + 2.0f * x / (kGridX - 1.0f), -0.8f + 1.6f * y / (kGridY - 1.0f), 0.0f);
            const unsigned bone = static_cast<unsigned>(y * 24 / kGridY);
            v.joints = glm::uvec4(bone, std::min(bone + 1, 23u), 0u, 0u);
            v.weights = glm::vec4(0.7f, 0.3f, 0.0f, 0.0f);
            mesh.vertices.push_back(v);
        }
    }
    return mesh;
}

struct PaintBench {
    halvek::test::HeadlessUi ui;
    EditorState state;
    RenderFrame frame;
    std::uint64_t hero = 0;

    PaintBench() {
        state.gpuCache.meshAssets.emplace(state.gpuCache.key("hero.glb"), characterMesh());
        Entity& e = state.scene.createEntity("Hero");
        e.mesh = MeshComponent{"hero.glb", 0, true};
        CharacterComponent character;
        BonePoseOverride pose;
        pose.bone = "bone5";
        pose.rotationDegrees = glm::vec3(0.0f, 0.0f, 10.0f);
        character.poseOverrides.push_back(pose);
        e.character = character;
        hero = e.id;
        state.selectedEntityId = hero;
        state.brushTool = 3;
        state.paintBone = 3;
        state.viewportOrigin = glm::vec2(0.0f);
        state.viewportSize = glm::vec2(1600.0f, 900.0f);
        state.camera.position = glm::vec3(0.0f, 0.0f, -2.5f);
        state.camera.yaw = 0.0f;
        state.camera.pitch = 0.0f;
    }

    // Mouse position of frame i of a stroke sweeping across the character.
    static ImVec2 mouse(int i) { return ImVec2(500.0f + static_cast<float>(i % 120) * 5.0f, 450.0f); }

    void frameWith(int i, const std::function<void()>& tool) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse(i);
        io.MouseDown[0] = true;
        ImGui::NewFrame();
        frame = RenderFrame{};
        writeFrameCamera(state, InputState{}, frame);
        // The viewport's surface covers the display, as a window of its own.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Viewport", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        rememberViewportSurface(state, state.viewportOrigin, state.viewportOrigin + state.viewportSize);
        ImGui::End();
        state.viewportHovered = true;
        tool();
        ImGui::Render();
    }
};

// The brush as a plain loop: bake, pose and skin every vertex every frame,
// find and store each weight by scanning the override list.
void plainWeightPaintFrame(EditorState& state, const RenderFrame& frame) {
    Entity& e = *state.scene.findEntity(state.selectedEntityId);
    const MeshAsset& mesh = *state.gpuCache.loadMeshCached(e.mesh->path);
    CharacterComponent& character = *e.character;
    MeshAsset copy = mesh;
    Skinning::applyWeightOverrides(copy, character);
    const std::vector<glm::mat4> palette = Skinning::buildPalette(mesh, character);
    const glm::mat4 model = e.transform.toMatrix();
    const ImVec2 m = ImGui::GetIO().MousePos;
    const glm::vec2 mouse(m.x, m.y);
    const auto bone = static_cast<std::uint16_t>(state.paintBone);
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    for (std::uint32_t i = 0; i < copy.vertices.size(); ++i) {
        const glm::vec3 p = Skinning::skinnedPosition(copy.vertices[i], palette);
        const auto s = worldToScreen(glm::vec3(model * glm::vec4(p, 1.0f)), frame.viewProjection,
                                     state.viewportOrigin, state.viewportSize);
        if (!s) continue;
        const float d = glm::length(*s - mouse);
        if (d > state.weightBrushRadius) continue;
        const float w = Skinning::weightOverride(mesh, character, i, bone);
        draw->AddCircleFilled(ImVec2(s->x, s->y), 2.0f, IM_COL32(255, 190, 40, 200));
        const float u = 1.0f - d / std::max(state.weightBrushRadius, 1.0f);
        const float f = u * u * (3.0f - 2.0f * u) * 0.72f;
        Skinning::setWeightOverride(character, i, bone, w + (state.targetWeight - w) * f);
    }
}

void BM_WeightPaintFrame_Plain(benchmark::State& bench) {
    PaintBench p;
    int i = 0;
    for (auto _ : bench) p.frameWith(i++, [&] { plainWeightPaintFrame(p.state, p.frame); });
    bench.counters["overrides"] = static_cast<double>(p.state.scene.findEntity(p.hero)->character->weightOverrides.size());
}
BENCHMARK(BM_WeightPaintFrame_Plain)->Unit(benchmark::kMillisecond)->Iterations(240);

void BM_WeightPaintFrame_Cached(benchmark::State& bench) {
    PaintBench p;
    int i = 0;
    for (auto _ : bench) p.frameWith(i++, [&] { applyWeightPainting(p.state, InputState{}, p.frame); });
    bench.counters["overrides"] = static_cast<double>(p.state.scene.findEntity(p.hero)->character->weightOverrides.size());
}
BENCHMARK(BM_WeightPaintFrame_Cached)->Unit(benchmark::kMillisecond)->Iterations(240);

// --- play mode -----------------------------------------------------------------

struct PlayBench {
    EditorState state;
    PlayBench() {
        Entity& ground = state.scene.createEntity("Ground");
        TerrainComponent t;
        t.sizeX = 256.0f;
        t.sizeZ = 256.0f;
        ground.terrain = t;
        for (int i = 0; i < 1000; ++i) {
            Entity& e = state.scene.createEntity("Body " + std::to_string(i));
            e.transform.position = glm::vec3(static_cast<float>(i % 40) * 3.0f - 60.0f, 5.0f + static_cast<float>(i / 40),
                                             static_cast<float>(i / 40) * 3.0f - 40.0f);
            RigidBodyComponent body;
            body.bodyType = RigidBodyType::Dynamic;
            body.collider = i % 2 == 0 ? ColliderShape::Box : ColliderShape::Sphere;
            e.rigidBody = body;
            e.mesh = MeshComponent{"models/crate.obj", 0, true};
        }
        for (int i = 0; i < 100; ++i) {
            Entity& e = state.scene.createEntity("Trigger " + std::to_string(i));
            e.transform.position = glm::vec3(static_cast<float>(i % 10) * 8.0f - 40.0f, 1.0f,
                                             static_cast<float>(i / 10) * 8.0f - 40.0f);
            TriggerComponent trigger;
            trigger.cooldown = 0.5f;
            TriggerAction action;
            action.kind = i % 2 == 0 ? TriggerActionKind::DisableEntity : TriggerActionKind::EnableEntity;
            action.targetEntityId = 2 + static_cast<std::uint64_t>(i);
            trigger.actions.push_back(action);
            e.trigger = trigger;
        }
        startPlayMode(state);
    }
};

void BM_PlayFrame_PhysicsOnly(benchmark::State& bench) {
    PlayBench p;
    for (auto _ : bench) p.state.simulation.advance(p.state.scene, p.state.physics, 1.0f / 60.0f, 8);
}
BENCHMARK(BM_PlayFrame_PhysicsOnly)->Unit(benchmark::kMicrosecond);

void BM_PlayFrame_Whole(benchmark::State& bench) {
    PlayBench p;
    InputState walk;
    walk.keyW = true;
    int frame = 0;
    for (auto _ : bench) {
        walk.lookDeltaX = (frame++ % 120) < 60 ? 4.0f : -4.0f;  // wander through the triggers
        stepPlaySimulation(p.state, 1.0f / 60.0f);
        updatePlayer(p.state, 1.0f / 60.0f, walk);
        updateAudioQueue(p.state, 1.0f / 60.0f, RenderFrame{});
    }
}
BENCHMARK(BM_PlayFrame_Whole)->Unit(benchmark::kMicrosecond);

} // namespace
