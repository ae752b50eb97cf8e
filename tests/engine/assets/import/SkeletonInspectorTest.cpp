// The model editor's skeleton listing: bones of every skin, nearest bone
// ancestors, clip counts and failure texts instead of exceptions.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImportTestSupport.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::fixture;
using test::GltfBuilder;

SkeletonInfo inspectText(const std::string& json, const char* name = "s.gltf") {
    test::TempDir dir;
    test::writeFile(dir / name, json);
    return SkeletonInspector::load(dir / name);
}

void expectColumn(const SkeletonInfo& info) {
    EXPECT_EQ(info.message, "");
    ASSERT_EQ(info.bones.size(), 3u);
    EXPECT_EQ(info.bones[0].name, "Root");
    EXPECT_EQ(info.bones[1].name, "Spine");
    EXPECT_EQ(info.bones[2].name, "Tip");
    EXPECT_EQ(info.bones[0].parent, -1);
    EXPECT_EQ(info.bones[1].parent, 0);
    EXPECT_EQ(info.bones[2].parent, 1);
    EXPECT_EQ(info.clipCount, 1u);
}

TEST(SkeletonInspector, RiggedFixturesInEveryFormat) {
    expectColumn(SkeletonInspector::load(fixture("rigged.gltf")));
    expectColumn(SkeletonInspector::load(fixture("rigged.fbx")));
    test::TempDir dir;
    std::filesystem::copy_file(fixture("rigged.glb"), dir / "model.GLB");
    expectColumn(SkeletonInspector::load(dir / "model.GLB"));
}

TEST(SkeletonInspector, SkinsShareJointsAndAncestorsAreSearched) {
    // 0 A -> 1 B -> 2 plain -> 3 C ; 4 unnamed under 3 ; skins [0,1] and [1,3,4].
    const SkeletonInfo info = inspectText(GltfBuilder{}.json(
        "\"nodes\":[{\"name\":\"A\",\"children\":[1]},{\"name\":\"B\",\"children\":[2]},"
        "{\"name\":\"plain\",\"children\":[3]},{\"name\":\"C\",\"children\":[4]},{}],"
        "\"skins\":[{\"joints\":[0,1]},{\"joints\":[1,3,4]}]"));
    EXPECT_EQ(info.message, "");
    ASSERT_EQ(info.bones.size(), 4u);
    EXPECT_EQ(info.bones[0].name, "A");
    EXPECT_EQ(info.bones[1].name, "B");
    EXPECT_EQ(info.bones[2].name, "C");
    EXPECT_EQ(info.bones[3].name, "Bone 3");
    EXPECT_EQ(info.bones[0].parent, -1);
    EXPECT_EQ(info.bones[1].parent, 0);
    EXPECT_EQ(info.bones[2].parent, 1); // grandparent through the plain node
    EXPECT_EQ(info.bones[3].parent, 2);
    EXPECT_EQ(info.clipCount, 0u);
}

TEST(SkeletonInspector, AnimationsWithoutSkin) {
    GltfBuilder b;
    const int t = b.accessor(b.view(test::bytesOf<float>({0, 1})), 5126, 2, "SCALAR", 0, "\"min\":[0],\"max\":[1]");
    const int v = b.accessor(b.view(test::bytesOf<float>({0, 0, 0, 1, 1, 1})), 5126, 2, "VEC3");
    const std::string anim = "{\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(v) +
                             "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}]}";
    const SkeletonInfo info = inspectText(b.json("\"nodes\":[{}],\"animations\":[" + anim + "," + anim + "]"));
    EXPECT_EQ(info.message, "");
    EXPECT_TRUE(info.bones.empty());
    EXPECT_EQ(info.clipCount, 2u);
}

TEST(SkeletonInspector, NodeLoopDoesNotHang) {
    const SkeletonInfo info = inspectText(GltfBuilder{}.json(
        "\"nodes\":[{\"name\":\"A\",\"children\":[1]},{\"name\":\"B\",\"children\":[2]},{\"name\":\"C\",\"children\":[0]}],"
        "\"skins\":[{\"joints\":[0]}]"));
    ASSERT_EQ(info.bones.size(), 1u);
    EXPECT_EQ(info.bones[0].parent, -1);
}

TEST(SkeletonInspector, FailuresComeBackAsText) {
    test::TempDir dir;
    test::writeFile(dir / "bad.fbx", "not an fbx");
    test::writeFile(dir / "bad.gltf", "{ nope");
    GltfBuilder b;
    b.view(test::bytesOf<float>({1, 2, 3}));
    const std::string uri = "missing.bin";
    test::writeFile(dir / "nobuf.gltf", b.json("", &uri));
    test::writeFile(dir / "model.obj", "v 0 0 0\n");
    const std::pair<const char*, const char*> cases[] = {
        {"bad.fbx", "FBX skeleton nelze načíst"},
        {"bad.gltf", "glTF skeleton nelze parsovat"},
        {"missing.glb", "glTF skeleton nelze parsovat"},
        {"nobuf.gltf", "glTF buffery skeletonu nelze načíst"},
        {"model.obj", "Skeleton inspector podporuje FBX, GLTF a GLB"},
        {"noext", "Skeleton inspector podporuje FBX, GLTF a GLB"},
    };
    for (const auto& [name, message] : cases) {
        const SkeletonInfo info = SkeletonInspector::load(dir / name);
        EXPECT_EQ(info.message, message) << name;
        EXPECT_TRUE(info.bones.empty()) << name;
        EXPECT_EQ(info.clipCount, 0u) << name;
    }
}

} // namespace
} // namespace halvek
