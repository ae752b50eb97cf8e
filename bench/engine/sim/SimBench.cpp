// Simulation costs: one terrain tile with many stamps, one physics step on
// pools of 1 and 7 workers, a character's palette plus weight overrides, and
// a palette built for the bones a skin's vertices name beside the whole skin.
#include "engine/sim/PhysicsWorld.h"
#include "engine/sim/Skinning.h"
#include "engine/sim/TerrainGenerator.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include <random>

namespace halvek {
namespace {

void BM_TerrainTile257(benchmark::State& state) {
    TerrainComponent terrain;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(-32.0f, 32.0f), radius(2.0f, 8.0f), strength(0.1f, 1.0f);
    for (int i = 0; i < state.range(0); ++i) {
        TerrainStamp s;
        s.mode = static_cast<std::uint8_t>(i % 3);
        s.x = place(rng);
        s.z = place(rng);
        s.radius = radius(rng);
        s.strength = strength(rng);
        terrain.stamps.push_back(s);
    }
    MeshData mesh;
    for (auto _ : state) {
        TerrainGenerator::buildTileMesh(mesh, terrain, 0, 0, 257);
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
}
BENCHMARK(BM_TerrainTile257)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Bodies of every collider, one in four static, spread over a 60 m square.
Scene physicsScene(int bodies) {
    Scene scene("bench");
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> place(-30.0f, 30.0f), height(0.0f, 10.0f), size(0.2f, 1.5f);
    for (int i = 0; i < bodies; ++i) {
        Entity& e = scene.createEntity("body");
        e.transform.position = {place(rng), height(rng), place(rng)};
        e.rigidBody.emplace();
        e.rigidBody->bodyType = i % 4 == 0 ? RigidBodyType::Static : RigidBodyType::Dynamic;
        e.rigidBody->collider = static_cast<ColliderShape>(i % 4);
        e.rigidBody->halfExtents = {size(rng), size(rng), size(rng)};
        e.rigidBody->radius = size(rng) * 0.5f;
    }
    return scene;
}

void BM_PhysicsStep(benchmark::State& state) {
    Scene scene = physicsScene(static_cast<int>(state.range(0)));
    JobSystem pool(static_cast<std::uint64_t>(state.range(1)));
    const PhysicsWorld world;
    for (auto _ : state) world.step(scene, 1.0f / 60.0f, pool);
    state.counters["bodies"] = static_cast<double>(state.range(0));
    state.counters["workers"] = static_cast<double>(state.range(1));
}
BENCHMARK(BM_PhysicsStep)
    ->ArgsProduct({{100, 1000, 5000}, {1, 7}})
    ->ArgNames({"bodies", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A character of 100 bones in one chain with a pose override on every tenth
// bone, and 50,000 painted weights over 20,000 vertices.
void BM_PaletteAndWeightOverrides(benchmark::State& state) {
    MeshAsset mesh;
    for (int i = 0; i < 100; ++i) {
        Bone b;
        b.name = "bone" + std::to_string(i);
        b.parent = i - 1;
        b.localBind = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.05f, 0.0f));
        mesh.bones.push_back(b);
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::uint32_t> joint(0, 99), vertex(0, 19999);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    mesh.vertices.resize(20000);
    for (Vertex& v : mesh.vertices) {
        v.joints = {joint(rng), joint(rng), joint(rng), joint(rng)};
        v.weights = glm::vec4(0.4f, 0.3f, 0.2f, 0.1f);
    }
    CharacterComponent character;
    for (int i = 0; i < 100; i += 10) {
        BonePoseOverride p;
        p.bone = "bone" + std::to_string(i);
        p.rotationDegrees = {5.0f, 10.0f, 0.0f};
        character.poseOverrides.push_back(p);
    }
    for (int i = 0; i < 50000; ++i)
        character.weightOverrides.push_back({vertex(rng), static_cast<std::uint16_t>(joint(rng)), weight(rng)});

    for (auto _ : state) {
        state.PauseTiming();
        MeshAsset copy = mesh;  // the editor bakes into a copy of the cached mesh
        state.ResumeTiming();
        Skinning::applyWeightOverrides(copy, character);
        const auto palette = Skinning::buildPalette(copy, character);
        benchmark::DoNotOptimize(palette.data());
        benchmark::DoNotOptimize(copy.vertices.data());
    }
}
BENCHMARK(BM_PaletteAndWeightOverrides)->Unit(benchmark::kMicrosecond);

// A character's palette each frame: a skin of range(0) bones in one chain
// (parents first) whose vertices name the first range(1) of them, built for
// the bones named and, when both ranges are equal, for the whole skin.
void BM_CharacterPalette(benchmark::State& state) {
    MeshAsset mesh;
    const auto bones = static_cast<std::size_t>(state.range(0));
    mesh.bones.resize(bones);
    for (std::size_t i = 0; i < bones; ++i) {
        mesh.bones[i].name = "bone" + std::to_string(i);
        mesh.bones[i].parent = static_cast<std::int32_t>(i) - 1;
        mesh.bones[i].localBind = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.05f, 0.0f));
    }
    const auto used = static_cast<std::size_t>(state.range(1));
    CharacterComponent character;
    BonePoseOverride pose;
    pose.bone = "bone1";
    pose.rotationDegrees = {5.0f, 10.0f, 0.0f};
    character.poseOverrides.push_back(pose);
    for (auto _ : state) {
        const auto palette = Skinning::buildPalette(mesh, character, used);
        benchmark::DoNotOptimize(palette.data());
    }
    state.counters["bones"] = static_cast<double>(bones);
    state.counters["drawn"] = static_cast<double>(used);
}
BENCHMARK(BM_CharacterPalette)->Args({65536, 65536})->Args({65536, 60})->Args({60, 60})->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace halvek
