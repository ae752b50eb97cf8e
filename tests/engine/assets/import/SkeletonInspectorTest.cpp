// The model editor's skeleton listing: bones of the skin the mesh is drawn
// with, nearest bone ancestors, clip counts and failure texts instead of
// exceptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ImportTestSupport.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::fixture;
using test::GltfBuilder;

// Writes the JSON under the given name in a fresh temporary folder and loads it there; the default
// `.gltf` name makes the inspector take its glTF path, and the load finishes while the folder
// still exists.
SkeletonInfo inspectText(const std::string& json, const char* name = "s.gltf") {
    test::TempDir dir;
    test::writeFile(dir / name, json);
    return SkeletonInspector::load(dir / name);
}

// The three rigged fixtures share one chain: each parent is an index into `bones`, -1 marks a bone
// with no listed ancestor, and an empty message means the load succeeded.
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

// The GLB is copied under an upper-case extension, so it loads only if the format is chosen from
// the extension without regard to case.
TEST(SkeletonInspector, RiggedFixturesInEveryFormat) {
    expectColumn(SkeletonInspector::load(fixture("rigged.gltf")));
    expectColumn(SkeletonInspector::load(fixture("rigged.fbx")));
    test::TempDir dir;
    std::filesystem::copy_file(fixture("rigged.glb"), dir / "model.GLB");
    expectColumn(SkeletonInspector::load(dir / "model.GLB"));
}

TEST(SkeletonInspector, BonesOfTheMeshSkinWithAncestorsSearched) {
    // 0 A -> 1 B -> 2 plain -> 3 C ; 4 unnamed under 3 ; skins [0,1] and [1,3,4].
    const std::string nodes = "{\"name\":\"A\",\"children\":[1]},{\"name\":\"B\",\"children\":[2]},"
                              "{\"name\":\"plain\",\"children\":[3]},{\"name\":\"C\",\"children\":[4]},{}";
    // Node 1 is a joint of both skins, so which skin is chosen decides whether its parent A is
    // listed.
    const std::string skins = "\"skins\":[{\"joints\":[0,1]},{\"joints\":[1,3,4]}]";
    GltfBuilder b;
    // Three float VEC3 positions give the mesh one triangle; the skeleton checks below read only
    // its skin.
    const int pos = b.accessor(b.view(test::bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0})), 5126, 3, "VEC3");
    const std::string mesh = test::meshBody("\"POSITION\":" + std::to_string(pos));

    // The mesh's node is drawn with the second skin: only its joints are bones.
    const SkeletonInfo info = inspectText(
        b.json(mesh + ",\"nodes\":[" + nodes + ",{\"mesh\":0,\"skin\":1}]," + skins));
    // Bones follow skin 1's joint order [1,3,4]: B, C, then node 4, which has no name and is
    // called by its index in that list.
    EXPECT_EQ(info.message, "");
    ASSERT_EQ(info.bones.size(), 3u);
    EXPECT_EQ(info.bones[0].name, "B");
    EXPECT_EQ(info.bones[1].name, "C");
    EXPECT_EQ(info.bones[2].name, "Bone 2");
    EXPECT_EQ(info.bones[0].parent, -1); // A belongs to the other skin only
    EXPECT_EQ(info.bones[1].parent, 0);  // grandparent through the plain node
    EXPECT_EQ(info.bones[2].parent, 1);
    EXPECT_EQ(info.clipCount, 0u);

    // No node draws a mesh with a skin: the first skin.
    const SkeletonInfo unbound = inspectText(b.json(mesh + ",\"nodes\":[" + nodes + "]," + skins));
    ASSERT_EQ(unbound.bones.size(), 2u);
    EXPECT_EQ(unbound.bones[0].name, "A");
    EXPECT_EQ(unbound.bones[1].name, "B");
    EXPECT_EQ(unbound.bones[1].parent, 0);
}

// The skeleton listing and the importer give the same bones, and the
// vertices' joint slots name them, for a file whose first skin is not the
// mesh's.
TEST(SkeletonInspector, TwoSkinFileListsTheBonesTheImporterPaints) {
    // Both loaders read the same file, so any difference in skin choice between them shows up in
    // the comparisons below.
    const SkeletonInfo info = SkeletonInspector::load(fixture("two_skins.gltf"));
    const MeshAsset mesh = MeshImporter::load(fixture("two_skins.gltf"));
    EXPECT_EQ(info.message, "");
    const std::pair<const char*, int> expected[] = {{"Hips", -1}, {"Arm", 0}, {"Hand", 1}};
    ASSERT_EQ(info.bones.size(), std::size(expected));
    ASSERT_EQ(mesh.bones.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(info.bones[i].name, expected[i].first) << i;
        EXPECT_EQ(info.bones[i].parent, expected[i].second) << i;
        EXPECT_EQ(mesh.bones[i].name, expected[i].first) << i;
        EXPECT_EQ(mesh.bones[i].parent, expected[i].second) << i;
    }
    // Each vertex's first joint slot indexes `mesh.bones`, so the names check that the painted
    // indices follow the mesh skin's joint order.
    const char* const boneOfVertex[] = {"Hips", "Hips", "Arm", "Hand"};
    ASSERT_EQ(mesh.vertices.size(), std::size(boneOfVertex));
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        EXPECT_EQ(mesh.bones[mesh.vertices[v].joints.x].name, boneOfVertex[v]) << "vertex " << v;
    }
    // glm matrices index by column, so `[3]` is the translation column.
    EXPECT_EQ(mesh.bones[1].inverseBind[3], glm::vec4(0, -1, 0, 1)); // the mesh skin's own matrices
}

TEST(SkeletonInspector, AnimationsWithoutSkin) {
    GltfBuilder b;
    const int t = b.accessor(b.view(test::bytesOf<float>({0, 1})), 5126, 2, "SCALAR", 0, "\"min\":[0],\"max\":[1]");
    const int v = b.accessor(b.view(test::bytesOf<float>({0, 0, 0, 1, 1, 1})), 5126, 2, "VEC3");
    const std::string anim = "{\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(v) +
                             "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}]}";
    // One node, no skins and the same animation listed twice: clips are counted per animation even
    // with no bones.
    const SkeletonInfo info = inspectText(b.json("\"nodes\":[{}],\"animations\":[" + anim + "," + anim + "]"));
    EXPECT_EQ(info.message, "");
    EXPECT_TRUE(info.bones.empty());
    EXPECT_EQ(info.clipCount, 2u);
}

// Nodes 0 -> 1 -> 2 -> 0 form a loop; the parent walk from node 0 passes nodes 2 and 1, reaches
// node 0 again and must stop there with -1.
TEST(SkeletonInspector, NodeLoopDoesNotHang) {
    const SkeletonInfo info = inspectText(GltfBuilder{}.json(
        "\"nodes\":[{\"name\":\"A\",\"children\":[1]},{\"name\":\"B\",\"children\":[2]},{\"name\":\"C\",\"children\":[0]}],"
        "\"skins\":[{\"joints\":[0]}]"));
    ASSERT_EQ(info.bones.size(), 1u);
    EXPECT_EQ(info.bones[0].parent, -1);
}

// Nearest listed ancestors through plain nodes and through the loops a
// malformed file may link its nodes into.
TEST(SkeletonInspector, ParentsThroughPlainNodesAndLoops) {
    struct Case {
        const char* what;
        std::string nodes; // node i's children, one list per node
        std::string joints;
        std::vector<int> parents;
    };
    // Trace for the second case: nodes 0 -> 1 -> 2 -> 3 -> 0 with joints [0,2]. Bone 0's walk
    // passes plain node 3 to node 2, which is bone 1. Bone 1's walk passes node 1 to node 0, which
    // is bone 0. That gives {1, 0}.
    const Case cases[] = {
        {"joints in a loop take their direct parents", "[1],[2],[0]", "[0,1,2]", {2, 0, 1}},
        {"two joints in a loop of plain nodes find each other", "[1],[2],[3],[0]", "[0,2]", {1, 0}},
        {"joint below a loop of plain nodes", "[1],[0,2],[]", "[2]", {-1}},
        {"joint whose walk comes back to itself", "[1],[2],[0]", "[1]", {-1}},
        {"siblings below one plain chain", "[1],[2],[3],[4,5],[],[]", "[0,4,5]", {-1, 0, 0}},
        {"chain below a plain loop's joint", "[1],[0,2],[3],[]", "[0,3]", {-1, 0}},
        {"a joint listed twice is found at its first listing", "[1],[]", "[0,1,0]", {-1, 0, -1}},
    };
    // Splits `c.nodes` at each `]` into one children list per node. For "[1],[2],[0]" the first
    // list is "[1]", and `close + 2` skips "]," so the next one starts at offset 4. The loop ends
    // when no `]` is left.
    for (const Case& c : cases) {
        std::string nodes;
        std::size_t start = 0;
        for (int n = 0;; ++n) {
            const std::size_t close = c.nodes.find(']', start);
            if (close == std::string::npos) break;
            nodes += std::string(n ? "," : "") + "{\"name\":\"n" + std::to_string(n) + "\",\"children\":" +
                     c.nodes.substr(start, close + 1 - start) + "}";
            start = close + 2;
        }
        // Every node is named, so the unnamed-bone rule plays no part here; only the parents are
        // compared.
        const SkeletonInfo info =
            inspectText(GltfBuilder{}.json("\"nodes\":[" + nodes + "],\"skins\":[{\"joints\":" + c.joints + "}]"));
        EXPECT_EQ(info.message, "") << c.what;
        // Parents are collected in bone order so that one vector comparison shows the whole case.
        std::vector<int> parents;
        for (const auto& bone : info.bones) parents.push_back(bone.parent);
        EXPECT_EQ(parents, c.parents) << c.what;
    }
}

TEST(SkeletonInspector, FailuresComeBackAsText) {
    test::TempDir dir;
    test::writeFile(dir / "bad.fbx", "not an fbx");
    test::writeFile(dir / "bad.gltf", "{ nope");
    GltfBuilder b;
    // The builder gets a buffer view but the file is given the URI missing.bin, which is never
    // written, so parsing succeeds and only loading its buffers fails.
    b.view(test::bytesOf<float>({1, 2, 3}));
    const std::string uri = "missing.bin";
    test::writeFile(dir / "nobuf.gltf", b.json("", &uri));
    test::writeFile(dir / "model.obj", "v 0 0 0\n");
    // A missing `.glb` reports the same parse failure as malformed JSON, and an unknown extension
    // or none at all gets the supported-formats text.
    const std::pair<const char*, const char*> cases[] = {
        {"bad.fbx", "FBX skeleton nelze načíst"},
        {"bad.gltf", "glTF skeleton nelze parsovat"},
        {"missing.glb", "glTF skeleton nelze parsovat"},
        {"nobuf.gltf", "glTF buffery skeletonu nelze načíst"},
        {"model.obj", "Skeleton inspector podporuje FBX, GLTF a GLB"},
        {"noext", "Skeleton inspector podporuje FBX, GLTF a GLB"},
    };
    // Each failure must come back as a message with no bones and no clips; a thrown exception
    // would end the test at the first case.
    for (const auto& [name, message] : cases) {
        const SkeletonInfo info = SkeletonInspector::load(dir / name);
        EXPECT_EQ(info.message, message) << name;
        EXPECT_TRUE(info.bones.empty()) << name;
        EXPECT_EQ(info.clipCount, 0u) << name;
    }
}

} // namespace
} // namespace halvek
