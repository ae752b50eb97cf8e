// Viewport picking and ground rays over a terrain with 0, 100 and 5,000 sculpt
// stamps, and undo snapshots of a 2,000-entity scene (time per push, and the
// heap bytes one snapshot keeps).
#include "editor/services/SceneChanges.h"
#include "editor/services/UndoHistory.h"
#include "editor/services/ViewportPicking.h"

#include <benchmark/benchmark.h>
#include <algorithm>

#include <malloc.h>

#include <random>
#include <string>

namespace {

using namespace halvek;

// A 512 x 512 m terrain with `stamps` strokes spread over it, and 200 mesh
// entities standing beside the camera's ray.
Scene terrainScene(int stamps) {
    Scene scene("Bench");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> across(-250.0f, 250.0f);
    Entity& ground = scene.createEntity("Terrain");
    TerrainComponent& terrain = ground.terrain.emplace();
    terrain.sizeX = 512.0f;
    terrain.sizeZ = 512.0f;
    terrain.tilesX = 8;
    terrain.tilesZ = 8;
    for (int i = 0; i < stamps; ++i) {
        terrain.stamps.push_back(
            TerrainStamp{static_cast<std::uint8_t>(i % 3), across(rng), across(rng), 2.5f, 0.35f, 1.0f});
    }
    for (int i = 0; i < 200; ++i) {
        Entity& e = scene.createEntity("Rock " + std::to_string(i));
        e.mesh = MeshComponent{"models/rock.glb"};
        e.transform.position = {40.0f + across(rng) * 0.1f, 0.0f, across(rng)};
    }
    return scene;
}

// The editor camera's click ray: from 30 m up, looking 10 degrees down, so the
// ground is met about 170 m away.
constexpr float kPitch = -0.1745f;
const glm::vec3 kEye(0.0f, 30.0f, -240.0f);

void BM_PickEntity(benchmark::State& state) {
    const Scene scene = terrainScene(static_cast<int>(state.range(0)));
    const glm::vec3 direction = cameraForward(0.0f, kPitch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pickEntity(scene, kEye, direction, 500.0f));
    }
}
BENCHMARK(BM_PickEntity)->Arg(0)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_RaycastTerrain(benchmark::State& state) {
    const Scene scene = terrainScene(static_cast<int>(state.range(0)));
    const glm::vec3 direction = cameraForward(0.0f, kPitch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(raycastTerrain(scene, kEye, direction, 500.0f));
    }
}
BENCHMARK(BM_RaycastTerrain)->Arg(0)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

// 2,000 entities (or `count`) as an editor scene holds them: meshes with
// materials, some bodies, audio sources, characters and triggers, and one
// sculpted terrain.
Scene editorScene(int count = 2000) {
    Scene scene("Level");
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        Entity& e = scene.createEntity("Entity " + std::to_string(i));
        e.transform.position = {f * 0.5f, 0.0f, -f * 0.25f};
        e.mesh = MeshComponent{"models/prop_" + std::to_string(i % 40) + ".glb"};
        MaterialComponent& m = e.material.emplace();
        m.textures[0] = "textures/prop_" + std::to_string(i % 40) + "_albedo.png";
        if (i % 4 == 0) {
            e.rigidBody = RigidBodyComponent{};
        }
        if (i % 50 == 0) {
            e.audioSource = AudioSourceComponent{"audio/ambience.wav"};
        }
        if (i % 100 == 0) {
            CharacterComponent& c = e.character.emplace();
            c.rigSource = "models/hero.glb";
            c.skinSlots = {"body", "head"};
        }
        if (i % 200 == 0) {
            TriggerComponent& t = e.trigger.emplace();
            t.actions.push_back(TriggerAction{});
        }
    }
    Entity& ground = scene.createEntity("Terrain");
    TerrainComponent& terrain = ground.terrain.emplace();
    terrain.stamps.resize(500);
    return scene;
}

struct UndoFixture {
    Scene scene = editorScene();
    bool playing = false;
    std::string status;
    std::uint64_t selected = 1;
    UndoHistory history{UndoTarget{scene, playing, status, selected}};
};

void BM_UndoPush(benchmark::State& state) {
    UndoFixture f;
    // Fill the history first so every timed push also drops its oldest snapshot.
    for (std::size_t i = 0; i < UndoHistory::kMaxSnapshots; ++i) {
        f.history.push("Vytvořit entitu");
    }
    for (auto _ : state) {
        f.history.push("Vytvořit entitu");
    }

    // Heap held by one snapshot: the history's growth from empty to full.
    f.history.clear();
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < UndoHistory::kMaxSnapshots; ++i) {
        f.history.push("Vytvořit entitu");
    }
    const std::size_t after = mallinfo2().uordblks;
    state.counters["bytes_per_snapshot"] =
        static_cast<double>(after - before) / static_cast<double>(UndoHistory::kMaxSnapshots);
    state.counters["estimated_bytes_per_snapshot"] = static_cast<double>(halvek::sceneSnapshotBytes(f.scene));
    state.counters["entities"] = static_cast<double>(f.scene.entities().size());
}
BENCHMARK(BM_UndoPush)->Unit(benchmark::kMicrosecond);

void BM_UndoRedoPair(benchmark::State& state) {
    UndoFixture f;
    f.history.push("Smazat entitu");
    f.scene.entities().pop_back();
    for (auto _ : state) {
        f.history.undo();
        f.history.redo();
    }
}
BENCHMARK(BM_UndoRedoPair)->Unit(benchmark::kMicrosecond);

// One frame's share of the look for the title's unsaved-changes mark: with
// the second argument 0 the scene is unchanged and no look runs; with 1 an
// edit comes every frame, so every frame runs a look's first share. A look
// goes through a bounded number of entities a frame, so the share stays about
// the same whatever the scene's size.
void BM_UnsavedChangesLookPerFrame(benchmark::State& state) {
    const Scene scene = editorScene(static_cast<int>(state.range(0)));
    const bool editing = state.range(1) != 0;
    SceneChanges changes;
    markSceneSaved(changes, scene);
    for (auto _ : state) {
        if (editing) noteSceneEdit(changes);
        refreshSceneChanges(changes, scene);
        benchmark::DoNotOptimize(changes.unsaved);
    }
}
BENCHMARK(BM_UnsavedChangesLookPerFrame)
    ->ArgsProduct({{13, 2000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// From an undo back to the saved scene until the title's changed mark is
// gone, on a scene of `count` entities: the frames it takes (each one the
// frame's share of the look) and their time.
void BM_MarkGoneAfterUndoToSaved(benchmark::State& state) {
    Scene scene = editorScene(static_cast<int>(state.range(0)));
    bool playing = false;
    std::string status;
    std::uint64_t selected = 1;
    UndoHistory history{UndoTarget{scene, playing, status, selected}};
    SceneChanges changes;
    history.reportEditsTo(&changes);
    markSceneSaved(changes, scene);
    history.push("Posun");
    scene.entities()[7].transform.position.x += 1.0f;
    refreshSceneChanges(changes, scene);
    std::size_t frames = 0;
    for (auto _ : state) {
        history.undo();
        while (changes.unsaved) {
            refreshSceneChanges(changes, scene);
            ++frames;
        }
        state.PauseTiming();
        history.redo();
        refreshSceneChanges(changes, scene);
        state.ResumeTiming();
    }
    state.counters["frames_until_gone"] =
        static_cast<double>(frames) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_MarkGoneAfterUndoToSaved)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
