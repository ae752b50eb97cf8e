// What the editor's mesh cache holds of a skinned model and what it peaks at
// while handing it to the GPU, measured on the heap: the fake backend keeps
// each upload on the heap, as a software GPU keeps device memory in host
// memory, so its copy counts like the GPU's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "editor/world/EditorGpuAssetCache.h"
#include "engine/scene/Entity.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeRenderBackend.h"

namespace halvek::test {
namespace {

constexpr std::uint32_t kVertices = 200'000;
constexpr int kCharacters = 30;

MeshAsset skinnedStrip() {
    MeshAsset mesh;
    mesh.vertices.resize(kVertices);
    for (std::uint32_t i = 0; i < kVertices; ++i) {
        mesh.vertices[i].position = glm::vec3(static_cast<float>(i % 2), static_cast<float>(i / 2), 0.0f);
        mesh.vertices[i].joints = glm::uvec4(0, 1, 0, 0);
        mesh.vertices[i].weights = glm::vec4(0.5f, 0.5f, 0.0f, 0.0f);
    }
    for (std::uint32_t i = 0; i + 2 < kVertices; ++i) mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
    mesh.indices.shrink_to_fit();
    mesh.bones.push_back(Bone{"hip", -1, glm::mat4(1.0f), glm::mat4(1.0f)});
    mesh.bones.push_back(Bone{"chest", 0, glm::mat4(1.0f), glm::mat4(1.0f)});
    return mesh;
}

struct Crowd {
    Crowd() {
        cache.backend = &backend;
        cache.statusText = &status;
        backend.uploadedMeshes.reserve(8);
        MeshAsset mesh = skinnedStrip();
        modelBytes = static_cast<long long>(mesh.vertices.size() * sizeof(Vertex) +
                                            mesh.indices.size() * sizeof(std::uint32_t));
        cache.meshAssets.emplace(cache.key(path), std::move(mesh));
        for (int i = 0; i < kCharacters; ++i) {
            Entity& entity = characters.emplace_back();
            entity.id = static_cast<std::uint64_t>(i + 1);
            entity.mesh = MeshComponent{path, 0, true};
            entity.character = CharacterComponent{};
        }
    }
    // Two frames' worth of asking for every character's mesh.
    void draw() {
        for (int frame = 0; frame < 2; ++frame) {
            for (const Entity& entity : characters) ASSERT_NE(cache.gpuMeshForEntity(entity), 0u);
        }
    }

    const std::string path = "walker.glb";
    FakeRenderBackend backend;
    std::string status;
    EditorGpuAssetCache cache;
    std::vector<Entity> characters;
    long long modelBytes = 0;
};

// Thirty characters without painted weights: the model's one GPU mesh is all
// that is held once they draw (the imported lists are let go of), and the
// upload adds no copy beyond the GPU's.
TEST(ModelMemory, ThirtyCharactersHoldOneCopyOfTheModel) {
    Crowd crowd;
    beginMeasuringHeap();
    crowd.draw();
    const HeapBytes use = heapSinceStart();
    EXPECT_EQ(crowd.backend.uploadedMeshes.size(), 1u);
    // The GPU's copy came, the CPU's went: nothing more than bookkeeping.
    EXPECT_LT(use.held, crowd.modelBytes / 16) << "model " << crowd.modelBytes;
    EXPECT_LT(use.peak, crowd.modelBytes + crowd.modelBytes / 16) << "model " << crowd.modelBytes;
}

// One character paints: it alone holds a copy of its own, baked from the GPU
// mesh; the other twenty-nine keep sharing the model's.
TEST(ModelMemory, APaintedCharacterAddsOneCopy) {
    Crowd crowd;
    crowd.draw();
    crowd.characters[4].character->weightOverrides.push_back(WeightOverride{10, 1, 1.0f});
    beginMeasuringHeap();
    crowd.draw();
    const HeapBytes use = heapSinceStart();
    EXPECT_EQ(crowd.backend.uploadedMeshes.size(), 2u);
    EXPECT_LT(use.held, crowd.modelBytes + crowd.modelBytes / 16) << "model " << crowd.modelBytes;
    // The read-back working copy and the GPU's new one, and no more.
    EXPECT_LT(use.peak, 2 * crowd.modelBytes + crowd.modelBytes / 16) << "model " << crowd.modelBytes;
}

} // namespace
} // namespace halvek::test
