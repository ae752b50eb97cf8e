// FBX import against files written by another program: the rigged column of
// fixtures/make_rigged.py, exported by assimp as ASCII FBX and as GLB. The
// counts agree with `assimp info` on the same files (3 bones, 28 triangles,
// 1 material, 1 animation).
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "ImportTestSupport.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::fixture;

void expectColumnSkeleton(const MeshAsset& m) {
    ASSERT_EQ(m.bones.size(), 3u);
    EXPECT_EQ(m.bones[0].name, "Root");
    EXPECT_EQ(m.bones[1].name, "Spine");
    EXPECT_EQ(m.bones[2].name, "Tip");
    EXPECT_EQ(m.bones[0].parent, -1);
    EXPECT_EQ(m.bones[1].parent, 0);
    EXPECT_EQ(m.bones[2].parent, 1);
    for (int b = 1; b < 3; ++b) {
        EXPECT_NEAR(m.bones[b].localBind[3].y, 1.0f, 1e-5f) << b; // one unit above its parent
        EXPECT_NEAR(m.bones[b].inverseBind[3].y, -float(b), 1e-5f) << b;
    }
}

void expectColumnBounds(const MeshAsset& m) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(m.boundsMin[a], a == 1 ? 0.0f : -0.25f, 1e-5f);
        EXPECT_NEAR(m.boundsMax[a], a == 1 ? 3.0f : 0.25f, 1e-5f);
    }
}

void expectUnitWeights(const MeshAsset& m) {
    for (const Vertex& v : m.vertices) {
        EXPECT_NEAR(v.weights.x + v.weights.y + v.weights.z + v.weights.w, 1.0f, 1e-5f);
        for (int s = 0; s < 4; ++s) EXPECT_LT(v.joints[s], m.bones.size());
    }
}

// Weight of each bone (by name) at a vertex.
std::map<std::string, float> influence(const MeshAsset& m, const Vertex& v) {
    std::map<std::string, float> out;
    for (int s = 0; s < 4; ++s)
        if (v.weights[s] > 1e-6f) out[m.bones[v.joints[s]].name] += v.weights[s];
    return out;
}

TEST(FbxImport, RiggedColumn) {
    const MeshAsset m = MeshImporter::load(fixture("rigged.fbx"));
    EXPECT_EQ(m.indices.size(), 28u * 3u);
    EXPECT_EQ(m.vertices.size(), m.indices.size()); // one vertex per corner
    for (std::size_t i = 0; i < m.indices.size(); ++i) ASSERT_EQ(m.indices[i], i);
    EXPECT_EQ(m.triangleMaterials, std::vector<std::uint32_t>(28, 0));
    EXPECT_EQ(m.materialNames, std::vector<std::string>{"ColumnMaterial"});
    expectColumnSkeleton(m);
    expectColumnBounds(m);
    expectUnitWeights(m);
    for (const Vertex& v : m.vertices) EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
}

TEST(FbxImport, AgreesWithTheGlbOfTheSameModel) {
    const MeshAsset fbx = MeshImporter::load(fixture("rigged.fbx"));
    const MeshAsset glb = MeshImporter::load(fixture("rigged.glb"));
    EXPECT_EQ(glb.indices.size(), fbx.indices.size());
    expectColumnSkeleton(glb);
    expectColumnBounds(glb);
    expectUnitWeights(glb);
    for (std::size_t b = 0; b < 3; ++b)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                EXPECT_NEAR(fbx.bones[b].localBind[c][r], glb.bones[b].localBind[c][r], 1e-4f);
                EXPECT_NEAR(fbx.bones[b].inverseBind[c][r], glb.bones[b].inverseBind[c][r], 1e-4f);
            }
    // Every FBX corner matches a GLB vertex at the same place with the same
    // normal, texture coordinate and bone weights (FBX stores V upwards, the
    // reader flips it back to glTF's convention).
    for (const Vertex& fv : fbx.vertices) {
        bool found = false;
        for (const Vertex& gv : glb.vertices) {
            if (glm::length(fv.position - gv.position) > 1e-4f || glm::length(fv.normal - gv.normal) > 1e-3f) continue;
            found = true;
            EXPECT_NEAR(fv.uv.x, gv.uv.x, 1e-4f);
            EXPECT_NEAR(fv.uv.y, gv.uv.y, 1e-4f);
            const auto fw = influence(fbx, fv), gw = influence(glb, gv);
            ASSERT_EQ(fw.size(), gw.size());
            for (const auto& [name, w] : fw) EXPECT_NEAR(w, gw.at(name), 1e-4f) << name;
            break;
        }
        EXPECT_TRUE(found) << fv.position.x << " " << fv.position.y << " " << fv.position.z;
    }
}

TEST(FbxImport, QuadsAreSplitIntoTwoTriangles) {
    test::TempDir dir;
    test::writeFile(dir / "quads.obj", "mtllib quads.mtl\n"
                                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                                       "usemtl Red\nf 1 2 3 4\nusemtl Blue\nf 2 5 6 3\n");
    test::writeFile(dir / "quads.mtl", "newmtl Red\nKd 1 0 0\nnewmtl Blue\nKd 0 0 1\n");
    const auto r = test::runCommand("cd " + dir.path().string() + " && assimp export quads.obj quads.fbx -ffbxa", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const MeshAsset m = MeshImporter::load(dir / "quads.fbx");
    EXPECT_EQ(m.indices.size(), 12u);
    EXPECT_EQ(m.vertices.size(), 12u);
    // assimp's exporter writes one model per material, so every face uses
    // slot 0 of its own model's list; the names list keeps both materials.
    EXPECT_EQ(m.triangleMaterials, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(m.materialNames, (std::vector<std::string>{"Red", "Blue"}));
    EXPECT_EQ(m.boundsMax, glm::vec3(2, 1, 0));
    EXPECT_TRUE(m.bones.empty());
    for (const Vertex& v : m.vertices) {
        EXPECT_EQ(v.joints, glm::uvec4(0));
        EXPECT_EQ(v.weights, glm::vec4(1, 0, 0, 0));
    }
}

// The counts `assimp info` reports for the fixture are the ones we import.
TEST(FbxImport, CountsAgreeWithAssimpInfo) {
    const auto r = test::runCommand("assimp info '" + fixture("rigged.fbx").string() + "'", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Lines such as "Faces:              28".
    auto count = [&](const std::string& label) {
        const std::size_t at = r.output.find("\n" + label + ":");
        return at == std::string::npos ? 0ul : std::stoul(r.output.substr(at + label.size() + 2));
    };
    const MeshAsset m = MeshImporter::load(fixture("rigged.fbx"));
    EXPECT_EQ(count("Faces"), m.indices.size() / 3);
    EXPECT_EQ(count("Bones"), m.bones.size());
    EXPECT_EQ(count("Materials"), m.materialNames.size());
    EXPECT_EQ(count("Animations"), SkeletonInspector::load(fixture("rigged.fbx")).clipCount);
}

// Joints Hip and Foot with a plain node between them, written by assimp's FBX
// exporter: FBX finds the bone ancestor further up, glTF mesh import looks at
// the direct parent only.
TEST(FbxImport, BoneParentSkipsPlainNodes) {
    test::TempDir dir;
    test::GltfBuilder b;
    const int pos = b.accessor(b.view(test::bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0})), 5126, 3, "VEC3");
    const int jnt = b.accessor(b.view(test::bytesOf<std::uint8_t>({0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0})), 5121, 3, "VEC4");
    const int wgt = b.accessor(b.view(test::bytesOf<float>({0.5f, 0.5f, 0, 0, 0.25f, 0.75f, 0, 0, 1, 0, 0, 0})), 5126,
                               3, "VEC4");
    // Without inverse bind matrices assimp 5.2's glTF reader crashes, so give identities.
    const int ibm = b.accessor(b.view(test::bytesOf<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                                             1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})),
                               5126, 2, "MAT4");
    test::writeFile(dir / "chain.gltf",
                    b.json(test::meshBody("\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" +
                                          std::to_string(jnt) + ",\"WEIGHTS_0\":" + std::to_string(wgt)) +
                           ",\"nodes\":[{\"name\":\"Hip\",\"children\":[1]},"
                           "{\"name\":\"Between\",\"translation\":[0,1,0],\"children\":[2]},"
                           "{\"name\":\"Foot\",\"translation\":[0,1,0]},"
                           "{\"name\":\"Body\",\"mesh\":0,\"skin\":0}],"
                           "\"scenes\":[{\"nodes\":[0,3]}],\"skins\":[{\"joints\":[0,2],\"inverseBindMatrices\":" + std::to_string(ibm) + "}]"));
    const auto r = test::runCommand("cd " + dir.path().string() + " && assimp export chain.gltf chain.fbx -ffbxa", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const MeshAsset gltf = MeshImporter::load(dir / "chain.gltf");
    ASSERT_EQ(gltf.bones.size(), 2u);
    EXPECT_EQ(gltf.bones[1].parent, -1);

    const MeshAsset fbx = MeshImporter::load(dir / "chain.fbx");
    ASSERT_EQ(fbx.bones.size(), 2u);
    EXPECT_EQ(fbx.bones[0].name, "Hip");
    EXPECT_EQ(fbx.bones[1].name, "Foot");
    EXPECT_EQ(fbx.bones[1].parent, 0);
    EXPECT_NEAR(fbx.bones[1].localBind[3].y, 2.0f, 1e-5f); // through the plain node
    expectUnitWeights(fbx);

    const SkeletonInfo info = SkeletonInspector::load(dir / "chain.fbx");
    ASSERT_EQ(info.bones.size(), 2u);
    EXPECT_EQ(info.bones[1].parent, 0);
}

TEST(FbxImport, UnreadableFileThrows) {
    test::TempDir dir;
    test::writeFile(dir / "bad.fbx", "this is not an fbx file");
    try {
        MeshImporter::load(dir / "bad.fbx");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "ufbx load failed: " + (dir / "bad.fbx").string());
    }
}

} // namespace
} // namespace halvek
