// The GPU asset caches against the recording fake backend: what is imported
// and uploaded once, what failures are remembered, and what is forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "editor/world/EditorGpuAssetCache.h"
#include "render/resources/TextureMath.h"
#include "engine/assets/import/TextureImporter.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "tests/editor/world/GpuAssetCacheFixture.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/FakeRenderBackend.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;

TEST_F(GpuAssetCacheTest, EmptyPathTouchesNothing) {
    EXPECT_EQ(cache.loadMeshCached(""), nullptr);
    EXPECT_EQ(cache.gpuMeshForPath(""), 0u);
    EXPECT_EQ(cache.gpuTextureForPath(""), 0u);
    EXPECT_TRUE(backend.uploadedMeshes.empty());
    EXPECT_TRUE(backend.uploadedTextures.empty());
    EXPECT_TRUE(cache.failedMeshImports.empty());
    EXPECT_EQ(status, "Ready");
}

TEST_F(GpuAssetCacheTest, MeshIsImportedAndUploadedOnce) {
    const std::string path = file("tri.obj", triangleObj());
    const std::uint32_t handle = cache.gpuMeshForPath(path);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(cache.gpuMeshForPath(path), handle);
    EXPECT_EQ(backend.uploadedMeshes.size(), 1u);
    EXPECT_EQ(backend.uploadedMeshes[0].indices.size(), 3u);
}

TEST_F(GpuAssetCacheTest, RelativePathsAreFoundBelowTheEngineRoot) {
    const std::string absolute = file("assets/models/tri.obj", triangleObj());
    EXPECT_NE(cache.gpuMeshForPath("assets/models/tri.obj"), 0u);
    EXPECT_TRUE(cache.meshAssets.contains(absolute));
    file("assets/textures/t.tga", tinyTga());
    EXPECT_NE(cache.gpuTextureForPath("assets/textures/t.tga"), 0u);
}

// Every spelling of one file is one entry: one import, one upload, and one
// invalidation that reaches them all.
TEST_F(GpuAssetCacheTest, SpellingsOfOneFileShareAnEntry) {
    const std::string absolute = file("assets/models/tri.obj", triangleObj());
    const std::uint32_t handle = cache.gpuMeshForPath("assets/models/tri.obj");
    for (const std::string& spelling :
         {absolute, std::string("./assets/models/tri.obj"), std::string("assets/textures/../models//tri.obj"),
          (root.path() / "assets" / "." / "models" / "tri.obj").string()}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(cache.key(spelling), absolute);
        EXPECT_EQ(cache.gpuMeshForPath(spelling), handle);
    }
    EXPECT_EQ(backend.uploadedMeshes.size(), 1u);
    EXPECT_EQ(cache.meshAssets.size(), 1u);

    writeFile(absolute, triangleObj(4.0f));
    cache.invalidatePath(absolute);
    EXPECT_EQ(backend.destroyedMeshes, std::vector<std::uint32_t>{handle});
    EXPECT_NE(cache.gpuMeshForPath("assets/models/tri.obj"), handle);
    EXPECT_EQ(cache.loadMeshCached("./assets/models/tri.obj")->boundsMax.x, 4.0f);
}

// A failing file is parsed once; its message is set once; a changed file is tried again.
TEST_F(GpuAssetCacheTest, MeshFailureIsReportedOnceUntilTheFileChanges) {
    const std::string path = file("broken.obj", "f 1 2 3\n");
    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    EXPECT_EQ(status.rfind("Model not imported: broken.obj: the file is damaged or cut short; export it again (", 0), 0u)
        << status;
    EXPECT_EQ(status.find(path), std::string::npos) << status;
    status = "Ready";
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    EXPECT_EQ(cache.loadMeshCached(path), nullptr);
    EXPECT_EQ(status, "Ready");

    writeFile(path, triangleObj());
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
    EXPECT_NE(cache.gpuMeshForPath(path), 0u);
    EXPECT_FALSE(cache.failedMeshImports.contains(path));
}

// Each refusal is a line of its own on the Output tab, also when several
// come at once: the status line keeps only the last.
TEST_F(GpuAssetCacheTest, EveryRefusalIsALineOfItsOwn) {
    OutputLog output;
    cache.outputLog = &output;
    const std::string first = file("first.tga", "not a picture");
    const std::string second = file("second.tga", "not one either");
    const std::string model = file("broken.obj", "f 1 2 3\n");
    EXPECT_EQ(cache.gpuTextureForPath(first), 0u);
    EXPECT_EQ(cache.gpuTextureForPath(second), 0u);
    EXPECT_EQ(cache.gpuMeshForPath(model), 0u);
    ASSERT_EQ(output.lines.size(), 3u) << status;
    EXPECT_NE(output.lines[0].find("first.tga"), std::string::npos) << output.lines[0];
    EXPECT_NE(output.lines[1].find("second.tga"), std::string::npos) << output.lines[1];
    EXPECT_NE(output.lines[2].find("broken.obj"), std::string::npos) << output.lines[2];
    EXPECT_EQ(status, output.lines[2]);
}

// Models nested deeper than any parser should recurse are missing models, not
// a crash of the editor that draws them.
TEST_F(GpuAssetCacheTest, DeeplyNestedModelsAreMissing) {
    const std::string gltf = file("deep.gltf", "{\"asset\":{\"version\":\"2.0\"},\"extras\":" +
                                                   std::string(30000, '[') + std::string(30000, ']') + "}");
    std::string scopes;
    for (int i = 0; i < 30000; ++i) scopes += "A: {\n";
    for (int i = 0; i < 30000; ++i) scopes += "}\n";
    const std::string fbx = file("deep.fbx", scopes);
    for (const std::string& path : {gltf, fbx}) {
        EXPECT_EQ(cache.gpuMeshForPath(path), 0u) << path;
        EXPECT_NE(cache.meshImportFailure(path).find("nested"), std::string::npos) << cache.meshImportFailure(path);
    }
}

// Characters ask the importer first; a failed import is still not repeated per frame.
TEST_F(GpuAssetCacheTest, CharacterWithFailingMeshIsNotParsedEveryFrame) {
    Entity hero;
    hero.id = 7;
    hero.mesh = MeshComponent{file("hero.obj", "garbage 1 2\nf 9 9 9\n"), 0, true};
    hero.character = CharacterComponent{};
    EXPECT_EQ(cache.gpuMeshForEntity(hero), 0u);
    const std::string first = status;
    status = "Ready";
    EXPECT_EQ(cache.gpuMeshForEntity(hero), 0u);
    EXPECT_EQ(status, "Ready");
    EXPECT_NE(first, "Ready");
}

TEST_F(GpuAssetCacheTest, RefusedUploadsAreNotRetried) {
    backend.refuseMeshes = true;
    backend.refuseTextures = true;
    const std::string mesh = file("tri.obj", triangleObj());
    const std::string texture = file("t.tga", tinyTga());
    EXPECT_EQ(cache.gpuMeshForPath(mesh), 0u);
    EXPECT_EQ(cache.gpuTextureForPath(texture), 0u);
    backend.refuseMeshes = false;
    backend.refuseTextures = false;
    EXPECT_EQ(cache.gpuMeshForPath(mesh), 0u);
    EXPECT_EQ(cache.gpuTextureForPath(texture), 0u);
    EXPECT_EQ(backend.uploadedMeshes.size(), 1u);
    EXPECT_EQ(backend.uploadedTextures.size(), 1u);
    EXPECT_EQ(status, "Ready");
}

// The default texture holds one of the backend's 512 sets.
TEST_F(GpuAssetCacheTest, TexturePoolHoldsWhatTheBackendHasLeft) {
    const std::string texture = file("t.tga", tinyTga());
    cache.texturesUploaded = EditorGpuAssetCache::kTexturePoolSize - 1;
    EXPECT_NE(cache.gpuTextureForPath(texture), 0u);
    EXPECT_EQ(cache.texturesUploaded, EditorGpuAssetCache::kTexturePoolSize);
    const std::string other = file("u.tga", tinyTga());
    EXPECT_EQ(cache.gpuTextureForPath(other), 0u);
    EXPECT_EQ(status, "Texture pool full: 511 textures uploaded this run; restart the editor to load more");
    status = "Ready";
    EXPECT_EQ(cache.gpuTextureForPath(other), 0u);
    EXPECT_EQ(status, "Ready");
    EXPECT_NE(cache.gpuTextureForPath(texture), 0u);  // resident ones still answer
    EXPECT_EQ(backend.uploadedTextures.size(), 1u);
}

// A rigged quad of two bones: vertex i leans on bone i % 2.
MeshAsset riggedQuad() {
    MeshAsset rigged;
    rigged.vertices.resize(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        rigged.vertices[i].position = glm::vec3(static_cast<float>(i), 0.0f, 0.0f);
        rigged.vertices[i].joints = glm::uvec4(i % 2, 0, 0, 0);
    }
    rigged.indices = {0, 1, 2, 2, 1, 3};
    rigged.bones.push_back(Bone{"root", -1, glm::mat4(1.0f), glm::mat4(1.0f)});
    rigged.bones.push_back(Bone{"arm", 0, glm::mat4(1.0f), glm::mat4(1.0f)});
    return rigged;
}

Entity meshEntity(std::uint64_t id, const std::string& path, bool character) {
    Entity entity;
    entity.id = id;
    entity.mesh = MeshComponent{path, 0, true};
    if (character) entity.character = CharacterComponent{};
    return entity;
}

// Characters on one model share a GPU mesh per weight list: one upload for
// those that paint alike, a copy of its own for one that paints otherwise,
// destroyed when its last character moves on.
TEST_F(GpuAssetCacheTest, CharactersShareOneMeshPerWeightList) {
    const std::string path = "rigged.obj";
    cache.meshAssets.emplace(cache.key(path), riggedQuad());
    Entity seven = meshEntity(7, path, true);
    Entity seventyOne = meshEntity(71, path, true);
    Entity twelve = meshEntity(12, path, true);
    const Entity prop = meshEntity(5, path, false);

    // Nothing painted: every entity of the model draws its one mesh.
    const std::uint32_t shared = cache.gpuMeshForEntity(seven);
    ASSERT_NE(shared, 0u);
    for (const Entity* entity : std::vector<const Entity*>{&seventyOne, &twelve, &prop}) EXPECT_EQ(cache.gpuMeshForEntity(*entity), shared);
    EXPECT_EQ(backend.uploadedMeshes.size(), 1u);

    // Entity 7 paints: it alone moves to a copy with its weights baked in.
    seven.character->weightOverrides.push_back(WeightOverride{0, 1, 1.0f});
    const std::uint32_t painted = cache.gpuMeshForEntity(seven);
    EXPECT_NE(painted, shared);
    ASSERT_EQ(backend.uploadedMeshes.size(), 2u);
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[0].joints[1], 1u);  // the override baked
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[0].weights[1], 1.0f);
    EXPECT_EQ(backend.uploadedMeshes[1].indices, riggedQuad().indices);
    EXPECT_EQ(cache.gpuMeshForEntity(seventyOne), shared);
    EXPECT_EQ(cache.gpuMeshForEntity(seven), painted);

    // Entity 71 paints the same list: it joins 7's copy, nothing is uploaded.
    seventyOne.character->weightOverrides = seven.character->weightOverrides;
    EXPECT_EQ(cache.gpuMeshForEntity(seventyOne), painted);
    EXPECT_EQ(backend.uploadedMeshes.size(), 2u);

    // 7 paints on: a copy of its own, while 71 keeps the one they shared.
    seven.character->weightOverrides.push_back(WeightOverride{1, 0, 0.5f});
    const std::uint32_t repainted = cache.gpuMeshForEntity(seven);
    EXPECT_NE(repainted, painted);
    EXPECT_TRUE(backend.destroyedMeshes.empty());
    EXPECT_EQ(cache.gpuMeshForEntity(seventyOne), painted);

    // 71 clears its weights: the copy it held last goes, the shared mesh stays.
    seventyOne.character->weightOverrides.clear();
    EXPECT_EQ(cache.gpuMeshForEntity(seventyOne), shared);
    EXPECT_EQ(backend.destroyedMeshes, std::vector<std::uint32_t>{painted});
    EXPECT_EQ(cache.gpuMeshForEntity(twelve), shared);

    // A refused copy leaves nothing, and 7's older copy is already gone.
    backend.refuseMeshes = true;
    seven.character->weightOverrides.pop_back();
    EXPECT_EQ(cache.gpuMeshForEntity(seven), 0u);
    EXPECT_EQ(backend.destroyedMeshes, (std::vector<std::uint32_t>{painted, repainted}));
    EXPECT_TRUE(cache.characterMeshes.empty());
    EXPECT_EQ(cache.gpuMeshForEntity(prop), shared);
}

// Weight lists that differ but hash alike (every list hashes to 42 here)
// never share a copy: each character draws the copy of its own list, a
// character whose list changes to another of the same hash moves, and one
// without a list keeps the model's own mesh.
TEST_F(GpuAssetCacheTest, WeightListsThatHashAlikeShareOnlyWhenEqual) {
    cache.weightsHash = [](const CharacterComponent&) -> std::uint64_t { return 42; };
    const std::string path = "rigged.obj";
    cache.meshAssets.emplace(cache.key(path), riggedQuad());
    const std::vector<WeightOverride> x{{0, 1, 1.0f}};
    const std::vector<WeightOverride> y{{0, 1, 0.5f}};
    const std::vector<WeightOverride> xSigned{{0, 1, 1.0f}, {2, 0, -0.0f}};
    const std::vector<WeightOverride> xUnsigned{{0, 1, 1.0f}, {2, 0, 0.0f}};
    Entity plain = meshEntity(1, path, true);
    Entity a = meshEntity(2, path, true);
    Entity b = meshEntity(3, path, true);
    Entity c = meshEntity(4, path, true);
    const std::uint32_t model = cache.gpuMeshForEntity(plain);
    ASSERT_NE(model, 0u);

    a.character->weightOverrides = x;
    b.character->weightOverrides = y;
    c.character->weightOverrides = x;
    const std::uint32_t copyX = cache.gpuMeshForEntity(a);
    const std::uint32_t copyY = cache.gpuMeshForEntity(b);
    EXPECT_NE(copyX, model);
    EXPECT_NE(copyY, copyX);
    EXPECT_EQ(cache.gpuMeshForEntity(c), copyX);
    ASSERT_EQ(backend.uploadedMeshes.size(), 3u);
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[0].weights[1], 1.0f);
    EXPECT_EQ(backend.uploadedMeshes[2].vertices[0].weights[1], 0.5f);
    EXPECT_EQ(cache.gpuMeshForEntity(plain), model);

    // Lists the hash reads alike (a weight of -0 is 0) are one list.
    a.character->weightOverrides = xSigned;
    c.character->weightOverrides = xUnsigned;
    const std::uint32_t copyX0 = cache.gpuMeshForEntity(a);
    EXPECT_EQ(cache.gpuMeshForEntity(c), copyX0);
    EXPECT_EQ(backend.destroyedMeshes, std::vector<std::uint32_t>{copyX});

    // A character drawing a copy, or the model's mesh, moves when its list
    // becomes another of the same hash.
    c.character->weightOverrides = y;
    EXPECT_EQ(cache.gpuMeshForEntity(c), copyY);
    plain.character->weightOverrides = y;
    EXPECT_EQ(cache.gpuMeshForEntity(plain), copyY);
    b.character->weightOverrides.clear();
    EXPECT_EQ(cache.gpuMeshForEntity(b), model);
    EXPECT_EQ(backend.uploadedMeshes.size(), 4u);

    // The last users going destroy each copy of the bucket, and the bucket.
    for (Entity* entity : {&a, &c, &plain}) {
        entity->character->weightOverrides.clear();
        EXPECT_EQ(cache.gpuMeshForEntity(*entity), model);
    }
    EXPECT_EQ(backend.destroyedMeshes, (std::vector<std::uint32_t>{copyX, copyX0, copyY}));
    EXPECT_TRUE(cache.characterMeshes.empty());
}

// Once the GPU holds a model the cache keeps no CPU lists of it; what reads
// them gets them back from the GPU mesh, whole.
TEST_F(GpuAssetCacheTest, UploadedModelLivesOnTheGpuAlone) {
    const std::string path = "rigged.obj";
    cache.meshAssets.emplace(cache.key(path), riggedQuad());
    const std::uint32_t handle = cache.gpuMeshForPath(path);
    ASSERT_NE(handle, 0u);
    const MeshAsset* asset = cache.loadMeshCached(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->vertices.capacity(), 0u);
    EXPECT_EQ(asset->indices.capacity(), 0u);
    EXPECT_EQ(asset->bones.size(), 2u);
    EXPECT_EQ(cache.meshTriangleCount(path), 2u);

    // A painted character bakes its copy from the GPU's bytes.
    Entity seven = meshEntity(7, path, true);
    seven.character->weightOverrides.push_back(WeightOverride{3, 0, 1.0f});
    ASSERT_NE(cache.gpuMeshForEntity(seven), 0u);
    ASSERT_EQ(backend.uploadedMeshes.size(), 2u);
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[3].weights, glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[1].joints[0], 1u);
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[1].position.x, 1.0f);
    EXPECT_EQ(backend.uploadedMeshes[1].indices.size(), 6u);
    EXPECT_EQ(cache.loadMeshCached(path)->vertices.capacity(), 0u);

    // The weight brush asks for the lists: they come back and stay.
    const MeshAsset* whole = cache.loadMeshGeometry(path);
    ASSERT_EQ(whole, asset);
    ASSERT_EQ(whole->vertices.size(), 4u);
    EXPECT_EQ(whole->vertices[3].position.x, 3.0f);
    EXPECT_EQ(whole->indices, riggedQuad().indices);
    EXPECT_EQ(cache.meshTriangleCount(path), 2u);
    EXPECT_EQ(cache.gpuMeshForPath(path), handle);
    EXPECT_EQ(backend.uploadedMeshes.size(), 2u);

    // A refused upload keeps the lists on the CPU, where nothing else holds them.
    const std::string other = "other.obj";
    cache.meshAssets.emplace(cache.key(other), riggedQuad());
    backend.refuseMeshes = true;
    EXPECT_EQ(cache.gpuMeshForPath(other), 0u);
    EXPECT_EQ(cache.loadMeshCached(other)->vertices.size(), 4u);
    EXPECT_EQ(cache.meshTriangleCount(other), 2u);
}

// A 24-bit TGA whose bytes count up from `first`.
std::string countingTga(int width, int height, int first) {
    std::string bytes = tinyTga().substr(0, 18);
    bytes[12] = static_cast<char>(width);
    bytes[14] = static_cast<char>(height);
    for (int i = 0; i < width * height * 3; ++i) bytes += static_cast<char>((first + i) & 0xff);
    return bytes;
}

// A mesh whose upload waits some frames for its memory draws nothing until
// it is in. Removed or replaced meanwhile, it gives its upload up, and no
// later frame reads the lists that upload held; a replacement uploads the new
// content. The weight brush may take the lists while they wait. A refusal at
// the last step gives the lists back.
TEST_F(GpuAssetCacheTest, AMeshWaitingForItsMemoryIsDrawnOnlyWholeAndMayBeGivenUp) {
    backend.stepsPerMeshUpload = 3;
    const std::string path = file("tri.obj", triangleObj());
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) cache.stepMeshUploads();
    };

    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    frames(1);
    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    EXPECT_EQ(cache.meshTriangleCount(path), 1u);
    const std::uint64_t before = cache.generation;
    frames(1);
    EXPECT_GT(cache.generation, before);
    const std::uint32_t whole = cache.gpuMeshForPath(path);
    ASSERT_NE(whole, 0u);
    ASSERT_EQ(backend.uploadedMeshes.size(), 1u);
    EXPECT_EQ(backend.uploadedMeshes[0].vertices[1].position.x, 1.0f);
    EXPECT_EQ(cache.loadMeshCached(path)->vertices.capacity(), 0u);

    // Removed while waiting: given up, nothing arrives.
    cache.invalidatePath(path);
    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    frames(1);
    cache.invalidatePath(path);
    ASSERT_EQ(backend.cancelledMeshUploads.size(), 1u);
    frames(4);
    EXPECT_EQ(backend.uploadedMeshes.size(), 1u);
    EXPECT_TRUE(cache.gpuMeshes.empty());

    // Replaced while waiting: the new content, once.
    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    writeFile(path, triangleObj(8.0f));
    cache.invalidatePath(path);
    EXPECT_EQ(cache.gpuMeshForPath(path), 0u);
    frames(4);
    EXPECT_EQ(backend.cancelledMeshUploads.size(), 2u);
    ASSERT_EQ(backend.uploadedMeshes.size(), 2u);
    EXPECT_EQ(backend.uploadedMeshes[1].vertices[1].position.x, 8.0f);
    EXPECT_NE(cache.gpuMeshForPath(path), 0u);

    // The lists taken while waiting stay with the model; the upload still ends.
    const std::string other = file("other.obj", triangleObj(2.0f));
    EXPECT_EQ(cache.gpuMeshForPath(other), 0u);
    const MeshAsset* geometry = cache.loadMeshGeometry(other);
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(geometry->vertices.size(), 3u);
    frames(2);
    EXPECT_NE(cache.gpuMeshForPath(other), 0u);
    EXPECT_EQ(cache.loadMeshGeometry(other)->vertices[1].position.x, 2.0f);

    // Refused at its last step: not asked again, and the lists are back.
    backend.refuseMeshes = true;
    const std::string refused = file("refused.obj", triangleObj(3.0f));
    EXPECT_EQ(cache.gpuMeshForPath(refused), 0u);
    frames(2);
    EXPECT_EQ(cache.gpuMeshForPath(refused), 0u);
    frames(2);
    EXPECT_EQ(backend.uploadedMeshes.size(), 4u);
    ASSERT_EQ(cache.loadMeshCached(refused)->vertices.size(), 3u);
    EXPECT_EQ(cache.loadMeshCached(refused)->vertices[1].position.x, 3.0f);
}

// A DDS of one 4x4 BC1 block.
std::string oneBlockDds() {
    std::string bytes(128, '\0');
    std::memcpy(&bytes[0], "DDS ", 4);
    bytes[12] = 4;  // height
    bytes[16] = 4;  // width
    std::memcpy(&bytes[84], "DXT1", 4);
    return bytes + std::string(8, '\x33');
}

// Textures decoded one after another in the workers, of shrinking and
// growing sizes, a failed one and a DDS file among them: each reaches the
// backend with exactly its own pixels, an RGBA one followed by its levels.
TEST_F(GpuAssetCacheTest, TexturesAfterALargerOneCarryTheirOwnPixels) {
    const std::string paths[] = {
        file("big.tga", countingTga(16, 8, 1)),  file("small.tga", countingTga(3, 2, 90)),
        file("broken.tga", "not an image"),      file("block.dds", oneBlockDds()),
        file("mid.tga", countingTga(8, 8, 200)), file("big2.tga", countingTga(8, 16, 17)),
    };
    for (const std::string& path : paths) cache.gpuTextureForPath(path);
    ASSERT_EQ(backend.uploadedTextures.size(), 5u);
    std::size_t uploaded = 0;
    for (const std::string& path : paths) {
        if (path.ends_with("broken.tga")) continue;
        const TextureAsset fresh = TextureImporter::load(path, false);
        const TextureData& sent = backend.uploadedTextures[uploaded++];
        ASSERT_GE(sent.byteCount(), fresh.data.size()) << path;
        EXPECT_TRUE(std::equal(fresh.data.begin(), fresh.data.end(), sent.bytes())) << path;
        EXPECT_EQ(sent.byteCount(), textureChainByteSize(sent.format, sent.width, sent.height, sent.mipLevels)) << path;
        EXPECT_EQ(sent.width, static_cast<std::int32_t>(fresh.width)) << path;
        EXPECT_EQ(sent.height, static_cast<std::int32_t>(fresh.height)) << path;
    }
    EXPECT_TRUE(cache.failedTextureImports.contains(paths[2]));
}

TEST_F(GpuAssetCacheTest, InvalidatedPathIsReadAfresh) {
    const std::string path = file("tri.obj", triangleObj());
    const std::uint32_t first = cache.gpuMeshForPath(path);
    EXPECT_NE(cache.gpuTextureForPath(file("t.tga", tinyTga())), 0u);
    writeFile(path, triangleObj(4.0f));
    cache.invalidatePath(path);
    EXPECT_EQ(backend.destroyedMeshes, std::vector<std::uint32_t>{first});
    const std::uint32_t second = cache.gpuMeshForPath(path);
    EXPECT_NE(second, first);
    ASSERT_EQ(backend.uploadedMeshes.size(), 2u);
    EXPECT_EQ(cache.loadMeshCached(path)->boundsMax.x, 4.0f);
}

// Deleting a character, undoing its creation, taking its character away or
// switching its model changes the scene: the frame after, what the
// character drew is given up, and a copy nobody else draws is destroyed.
// Five rounds of create, paint and delete leave the model's own mesh alone;
// undoing a delete brings the character back with its weights baked again.
TEST_F(GpuAssetCacheTest, CharactersGoneFromTheSceneGiveUpTheirCopies) {
    const std::string path = "rigged.obj";
    cache.meshAssets.emplace(cache.key(path), riggedQuad());
    const auto live = [&] { return backend.uploadedMeshes.size() - backend.destroyedMeshes.size(); };
    Scene scene("characters");
    const auto paintedCharacter = [&] {
        Entity& entity = scene.createEntity("hero");
        entity.mesh = MeshComponent{path, 0, true};
        entity.character = CharacterComponent{};
        entity.character->weightOverrides = {WeightOverride{0, 1, 1.0f}};
        return entity.id;
    };
    const auto draw = [&](std::uint64_t id) { return cache.gpuMeshForEntity(*scene.findEntity(id)); };
    Entity& prop = scene.createEntity("prop");
    prop.mesh = MeshComponent{path, 0, true};
    const std::uint32_t model = cache.gpuMeshForEntity(prop);
    const std::uint64_t propId = prop.id;
    ASSERT_NE(model, 0u);

    const struct {
        const char* what;
        void (*leave)(Scene&, std::uint64_t);
    } ways[] = {
        {"deleted", [](Scene& s, std::uint64_t id) { s.removeEntity(id); }},
        {"no character any more", [](Scene& s, std::uint64_t id) { s.findEntity(id)->character.reset(); }},
        {"another model", [](Scene& s, std::uint64_t id) { s.findEntity(id)->mesh->path = "other.obj"; }},
    };
    for (const auto& way : ways) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(way.what) + ", round " + std::to_string(round));
            const std::uint64_t id = paintedCharacter();
            EXPECT_NE(draw(id), model);
            EXPECT_EQ(live(), 2u);
            way.leave(scene, id);
            cache.releaseGoneCharacters(scene);
            EXPECT_EQ(live(), 1u);
        }
    }

    // A copy two characters share stays until both are gone.
    const std::uint64_t first = paintedCharacter();
    const std::uint64_t second = paintedCharacter();
    const std::uint32_t shared = draw(first);
    EXPECT_EQ(draw(second), shared);
    scene.removeEntity(first);
    cache.releaseGoneCharacters(scene);
    EXPECT_EQ(draw(second), shared);
    EXPECT_EQ(live(), 2u);

    // Undo of the delete: the scene as it was comes back, and so does the copy.
    const Scene before = scene;
    scene.removeEntity(second);
    cache.releaseGoneCharacters(scene);
    EXPECT_EQ(live(), 1u);
    scene = before;
    cache.releaseGoneCharacters(scene);
    EXPECT_NE(draw(second), model);
    EXPECT_EQ(live(), 2u);
    EXPECT_EQ(backend.uploadedMeshes.back().vertices[0].weights[1], 1.0f);
    EXPECT_EQ(draw(propId), model);
}

// A model changed on disk while its worker still imports the old file: the
// import of the old file is dropped, and the mesh that arrives is the new one.
TEST_F(GpuAssetCacheTest, ChangedModelIsNotTakenFromAnImportOfItsOldFile) {
    using namespace std::chrono_literals;
    const std::string path = file("tri.obj", triangleObj());
    const fs::path imported = root / "imported";
    const fs::path go = root / "go";
    // The real worker, whose end is held back until the test says go.
    const std::string real = cache.imports.settings.program.string();
    ASSERT_FALSE(real.empty());
    const fs::path program = root / "held.sh";
    writeFile(program, "#!/bin/sh\n'" + real + "' $$\nstatus=$?\ntouch '" + imported.string() +
                           "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.02; done\nexit $status\n");
    fs::permissions(program, fs::perms::owner_all);
    cache.imports.settings.program = program;
    cache.importInBackground = true;
    const auto until = [](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        return done();
    };

    EXPECT_EQ(cache.loadMeshCached(path), nullptr);
    ASSERT_TRUE(until([&] { return fs::exists(imported); }));
    writeFile(path, triangleObj(4.0f));
    cache.invalidatePath(path);
    EXPECT_EQ(cache.loadMeshCached(path), nullptr);
    writeFile(go, "");
    ASSERT_TRUE(until([&] {
        cache.collectImports();
        return !cache.meshImportPending(path);
    }));
    const MeshAsset* mesh = cache.loadMeshCached(path);
    ASSERT_NE(mesh, nullptr) << status;
    EXPECT_EQ(mesh->boundsMax.x, 4.0f);
}

} // namespace
} // namespace halvek::test
