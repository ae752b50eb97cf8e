// glTF and GLB mesh import: accessors of every shape, skins, confinement of
// buffer files and the checks that keep bad files away from the GPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "ImportTestSupport.h"
#include "engine/assets/import/MeshImporter.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::bytesOf;
using test::GltfBuilder;
using test::meshBody;

// These are glTF componentType codes: 5121 unsigned byte, 5123 unsigned short, 5125 unsigned int,
// 5126 float, 5120 signed byte.
constexpr int kU8 = 5121, kU16 = 5123, kU32 = 5125, kF32 = 5126, kI8 = 5120;

// dir goes out of scope when this returns, so everything the load needs must be read before then.
// The mesh comes back by value.
MeshAsset loadText(const std::string& json, const char* name = "m.gltf") {
    test::TempDir dir;
    test::writeFile(dir / name, json);
    return MeshImporter::load(dir / name);
}

// The caller owns dir so the expected message can include its path. The result "no error" comes
// back when the load succeeds, and it never matches an expected message.
std::string loadError(const std::string& json, test::TempDir& dir, const char* name = "m.gltf") {
    test::writeFile(dir / name, json);
    try {
        MeshImporter::load(dir / name);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Gives three float positions, (0,0,0), (1,0,0) and (0,1,0), in 36 bytes. The builder argument is
// not used.
std::string triangle(GltfBuilder&) {
    return bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
}

// The mesh has three primitives: an unindexed triangle, a line primitive (mode 1) and an indexed
// triangle. The lines add no vertices, and the indexed triangle's indices 2,1,0 are shifted by the
// 3 vertices before it to 5,4,3.
TEST(GltfImport, PrimitivesAppendWithOffsetIndices) {
    GltfBuilder b;
    const int p0 = b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
    const int p1 = b.accessor(b.view(bytesOf<float>({0, 0, 2, 4, 0, 2, 0, -3, 2})), kF32, 3, "VEC3");
    const int idx = b.accessor(b.view(bytesOf<std::uint8_t>({2, 1, 0})), kU8, 3, "SCALAR");
    // Each normal is scaled to unit length: (0,0,5) becomes (0,0,1), a zero-length normal becomes
    // up, and (3,0,0) becomes (1,0,0).
    const int nrm = b.accessor(b.view(bytesOf<float>({0, 0, 5, 0, 0, 0, 3, 0, 0})), kF32, 3, "VEC3");
    // Normalized bytes are divided by 255: 255 gives 1, 51 gives 0.2 and 102 gives 0.4. The V
    // coordinate is not flipped.
    const int uv = b.accessor(b.view(bytesOf<std::uint8_t>({255, 0, 0, 255, 51, 102})), kU8, 3, "VEC2", 0,
                              "\"normalized\":true");
    const int lines = b.accessor(b.view(bytesOf<float>({0, 0, 9, 0, 0, 9})), kF32, 2, "VEC3");
    const std::string body =
        "\"meshes\":[{\"primitives\":["
        "{\"attributes\":{\"POSITION\":" + std::to_string(p0) + "}},"
        "{\"attributes\":{\"POSITION\":" + std::to_string(lines) + "},\"mode\":1},"
        "{\"attributes\":{\"POSITION\":" + std::to_string(p1) + ",\"NORMAL\":" + std::to_string(nrm) +
        ",\"TEXCOORD_0\":" + std::to_string(uv) + "},\"indices\":" + std::to_string(idx) + "}]}]";
    const MeshAsset m = loadText(b.json(body));

    ASSERT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 3}));
    // The bounds cover only the two triangles. The line points at z = 9 would raise boundsMax.z
    // above 2.
    EXPECT_EQ(m.boundsMin, glm::vec3(0, -3, 0));
    EXPECT_EQ(m.boundsMax, glm::vec3(4, 1, 2));
    EXPECT_EQ(m.vertices[0].uv, glm::vec2(0, 0));           // no UVs: (0, 0)
    // The first primitive has no NORMAL attribute, and it still gets (0,1,0).
    EXPECT_EQ(m.vertices[0].normal, glm::vec3(0, 1, 0));
    EXPECT_EQ(m.vertices[3].normal, glm::vec3(0, 0, 1));     // normalised
    EXPECT_EQ(m.vertices[4].normal, glm::vec3(0, 1, 0));     // zero length: up
    EXPECT_EQ(m.vertices[5].normal, glm::vec3(1, 0, 0));
    EXPECT_EQ(m.vertices[3].uv, glm::vec2(1, 0));            // normalized bytes, no flip
    EXPECT_NEAR(m.vertices[5].uv.x, 0.2f, 1e-6f);
    EXPECT_NEAR(m.vertices[5].uv.y, 0.4f, 1e-6f);
    // The document has no materials, so both lists stay empty instead of holding a default.
    EXPECT_TRUE(m.triangleMaterials.empty());
    EXPECT_TRUE(m.materialNames.empty());
}

TEST(GltfImport, InterleavedStrideSparseAndUnbackedAccessors) {
    GltfBuilder b;
    // Position and normal interleaved, 24 bytes per vertex.
    const int inter = b.view(bytesOf<float>({0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}), 24);
    const int pos = b.accessor(inter, kF32, 3, "VEC3");
    const int nrm = b.accessor(inter, kF32, 3, "VEC3", 12);
    // Texture coordinates with no buffer view: zeros, element 1 replaced sparsely.
    const int sIdx = b.view(bytesOf<std::uint16_t>({1}));
    const int sVal = b.view(bytesOf<float>({0.5f, 0.25f}));
    // This accessor has no view, so it starts as all zeros. Its sparse block, indexed by a u16,
    // overwrites only element 1 with (0.5, 0.25).
    const int uv = b.accessor(-1, kF32, 3, "VEC2", 0,
                              "\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(sIdx) +
                                  ",\"componentType\":5123},\"values\":{\"bufferView\":" + std::to_string(sVal) + "}}");
    const MeshAsset m = loadText(b.json(meshBody("\"POSITION\":" + std::to_string(pos) + ",\"NORMAL\":" +
                                                 std::to_string(nrm) + ",\"TEXCOORD_0\":" + std::to_string(uv))));
    ASSERT_EQ(m.vertices.size(), 3u);
    EXPECT_EQ(m.vertices[1].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(m.vertices[2].position, glm::vec3(0, 1, 0));
    EXPECT_EQ(m.vertices[2].normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(m.vertices[0].uv, glm::vec2(0, 0));
    EXPECT_EQ(m.vertices[1].uv, glm::vec2(0.5f, 0.25f));
    EXPECT_EQ(m.vertices[2].uv, glm::vec2(0, 0));
}

// A skin of four joints: 0 root, 1 its child, 2 under a plain node under 1,
// 3 unnamed under 0. JOINTS_0 as u16, WEIGHTS_0 as normalized bytes.
std::string skinned(GltfBuilder& b, bool withIbm, const std::string& jointsValues = "") {
    const int pos = b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
    // The default joints are (0,1) for vertex 0, (2,3) for vertex 1 and (1) for vertex 2. The
    // joint-past-bones case passes its own list to replace them.
    const int jnt = b.accessor(b.view(jointsValues.empty() ? bytesOf<std::uint16_t>({0, 1, 0, 0, 2, 3, 0, 0, 1, 0, 0, 0})
                                                           : jointsValues),
                               kU16, 3, "VEC4");
    // As normalized bytes, vertex 0 has weights (1,1) and is rescaled to 0.5 each, vertex 1 has
    // all zeros, and vertex 2 has 0.2 alone, which is rescaled to 1.
    const int wgt = b.accessor(b.view(bytesOf<std::uint8_t>({255, 255, 0, 0, 0, 0, 0, 0, 51, 0, 0, 0})), kU8, 3,
                               "VEC4", 0, "\"normalized\":true");
    // The joints are nodes 1, 2, 4 and 5, which are Hip, Knee, Foot and the unnamed node. Bone
    // order follows this list, and the Helper node 3 is not a bone.
    std::string skin = "\"skins\":[{\"joints\":[1,2,4,5]";
    if (withIbm) {
        std::vector<float> ibm;
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 16; ++k) ibm.push_back(k % 5 == 0 ? 1.0f : (k == 13 ? -float(j) : 0.0f));
        // The floats are passed as raw bytes, 4 per float, giving 64 floats in 256 bytes.
        std::string bytes(reinterpret_cast<const char*>(ibm.data()), ibm.size() * 4);
        skin += ",\"inverseBindMatrices\":" + std::to_string(b.accessor(b.view(bytes), kF32, 4, "MAT4"));
    }
    skin += "}]";
    return meshBody("\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(jnt) +
                    ",\"WEIGHTS_0\":" + std::to_string(wgt)) +
           ",\"nodes\":["
           "{\"name\":\"Mesh\",\"mesh\":0,\"skin\":0},"
           "{\"name\":\"Hip\",\"children\":[2,5],\"translation\":[1,2,3]},"
           "{\"name\":\"Knee\",\"children\":[3],\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,2,2]},"
           "{\"name\":\"Helper\",\"children\":[4]},"
           "{\"name\":\"Foot\",\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,1,0, 7,8,9,1]},"
           "{}],\"scenes\":[{\"nodes\":[0,1]}]," + skin;
}

TEST(GltfImport, SkeletonFromTheFirstSkin) {
    GltfBuilder b;
    const MeshAsset m = loadText(b.json(skinned(b, true)));
    ASSERT_EQ(m.bones.size(), 4u);
    EXPECT_EQ(m.bones[0].name, "Hip");
    EXPECT_EQ(m.bones[1].name, "Knee");
    EXPECT_EQ(m.bones[2].name, "Foot");
    // The unnamed node gets a name built from its position in the skin's joint list.
    EXPECT_EQ(m.bones[3].name, "Bone 3");
    EXPECT_EQ(m.bones[0].parent, -1);
    EXPECT_EQ(m.bones[1].parent, 0);
    EXPECT_EQ(m.bones[2].parent, -1); // the direct parent is a plain node
    EXPECT_EQ(m.bones[3].parent, 0);
    // Hip's translation (1,2,3) lands in column 3 of its local matrix.
    EXPECT_EQ(m.bones[0].localBind[3], glm::vec4(1, 2, 3, 1));
    EXPECT_NEAR(m.bones[1].localBind[0].y, 2.0f, 1e-5f); // rotated 90 degrees about Z, scaled by 2
    EXPECT_NEAR(m.bones[1].localBind[1].x, -2.0f, 1e-5f);
    // glTF matrices are column-major, so the last four values 7,8,9,1 are the translation column.
    EXPECT_EQ(m.bones[2].localBind[3], glm::vec4(7, 8, 9, 1));
    EXPECT_EQ(m.bones[3].localBind, glm::mat4(1.0f));
    EXPECT_EQ(m.bones[2].inverseBind[3], glm::vec4(0, -2, 0, 1));

    EXPECT_EQ(m.vertices[0].joints, glm::uvec4(0, 1, 0, 0));
    EXPECT_FLOAT_EQ(m.vertices[0].weights.x, 0.5f);
    EXPECT_FLOAT_EQ(m.vertices[0].weights.y, 0.5f);
    EXPECT_EQ(m.vertices[1].joints, glm::uvec4(0)); // all-zero weights fall back to joint 0
    EXPECT_EQ(m.vertices[1].weights, glm::vec4(1, 0, 0, 0));
    // Vertex 2's single weight of 0.2 is rescaled so its weights sum to 1.
    EXPECT_EQ(m.vertices[2].joints, glm::uvec4(1, 0, 0, 0));
    EXPECT_FLOAT_EQ(m.vertices[2].weights.x, 1.0f);
}

TEST(GltfImport, SkinWithoutInverseBindsKeepsIdentity) {
    GltfBuilder b;
    const MeshAsset m = loadText(b.json(skinned(b, false)));
    // With no inverseBindMatrices accessor, every bone keeps the identity.
    for (const Bone& bone : m.bones) EXPECT_EQ(bone.inverseBind, glm::mat4(1.0f));
}

TEST(GltfImport, GlbIsChosenByMagicNotName) {
    GltfBuilder b;
    // The same GLB bytes are loaded under a .glb name and under an upper-case .GLTF name, and both
    // must load the same way.
    const std::string glb = b.glb(skinned(b, true));
    for (const char* name : {"m.glb", "m.GLTF"}) {
        const MeshAsset m = loadText(glb, name);
        EXPECT_EQ(m.vertices.size(), 3u) << name;
        EXPECT_EQ(m.bones.size(), 4u) << name;
    }
}

TEST(GltfImport, ExternalBufferInsideTheModelFolder) {
    test::TempDir dir;
    GltfBuilder b;
    const int pos = b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
    // A relative uri that stays inside the model's folder, including a subfolder, is accepted.
    test::writeFile(dir / "data" / "tri.bin", b.bin);
    const std::string uri = "data/tri.bin";
    test::writeFile(dir / "m.gltf", b.json(meshBody("\"POSITION\":" + std::to_string(pos)), &uri));
    EXPECT_EQ(MeshImporter::load(dir / "m.gltf").vertices.size(), 3u);
}

TEST(GltfImport, BufferFilesOutsideTheModelFolderAreRefused) {
    test::TempDir dir;
    GltfBuilder b;
    const int pos = b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
    test::writeFile(dir / "secret.bin", b.bin);
    const std::string body = meshBody("\"POSITION\":" + std::to_string(pos));
    const std::string absolute = (dir / "secret.bin").string();
    // The four uris are: one climbing to the parent folder, an absolute path to a real file, one
    // that leaves the folder only once ".." is resolved, and one that does not exist. All four
    // give the same message, which names the model and not the uri.
    for (const std::string& uri : {std::string("../secret.bin"), absolute, std::string("sub/../../secret.bin"),
                                  std::string("missing.bin")}) {
        test::writeFile(dir / "model" / "m.gltf", b.json(body, &uri));
        try {
            MeshImporter::load(dir / "model" / "m.gltf");
            FAIL() << uri;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cgltf buffer load failed: " + (dir / "model" / "m.gltf").string())
                << uri;
        }
    }
}

TEST(GltfImport, BadFilesThrowClearMessages) {
    // Each case pairs a document with its expected message prefix. The loop at the end appends the
    // model's path to that prefix.
    struct Case {
        const char* what;
        std::string json;
        std::string message;
    };
    std::vector<Case> cases;
    {
        cases.push_back({"not json", "{ nope", "cgltf parse failed: "});
        // This has the GLB magic and version 2 but a garbage header. The explicit length of 31
        // keeps the embedded NUL bytes in the string.
        cases.push_back({"bad glb", std::string("glTF\x02\0\0\0garbage-garbage-garbage", 31), "cgltf parse failed: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        // '@' is not a base64 character, so decoding the embedded buffer fails.
        const std::string badUri = "data:application/octet-stream;base64,@@@@";
        cases.push_back({"bad base64", b.json(meshBody("\"POSITION\":0"), &badUri),
                         "cgltf buffer load failed: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        // The only node names child 7, which does not exist.
        cases.push_back({"child out of range", b.json(meshBody("\"POSITION\":0") + ",\"nodes\":[{\"children\":[7]}]"),
                         "cgltf parse failed: "});
        // Node 2 is listed as a child of both node 0 and node 1.
        cases.push_back({"two parents", b.json(meshBody("\"POSITION\":0") +
                                               ",\"nodes\":[{\"children\":[2]},{\"children\":[2]},{}]"),
                         "cgltf parse failed: "});
        // Only accessor 0 exists, so POSITION 4 names nothing.
        cases.push_back({"attribute accessor missing", b.json(meshBody("\"POSITION\":4")), "cgltf parse failed: "});
        // The skin names joint node 3, but the document has no such node.
        cases.push_back({"skin joint missing", b.json(meshBody("\"POSITION\":0") + ",\"skins\":[{\"joints\":[3]}]"),
                         "cgltf parse failed: "});
        // The only primitive draws lines, so there is no triangle to import.
        cases.push_back({"only lines", b.json(meshBody("\"POSITION\":0", -1, 1)), "No triangle mesh in glTF: "});
    }
    {
        GltfBuilder b;
        // Four elements of 12 bytes need 48 bytes, but the view holds 36.
        b.accessor(b.view(triangle(b)), kF32, 4, "VEC3"); // one element past the view
        cases.push_back({"accessor past view", b.json(meshBody("\"POSITION\":0")), "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        // A hundred million VEC3 floats would be 1.2 GB, and this must be refused before anything
        // that size is allocated.
        b.accessor(-1, kF32, 100000000, "VEC3"); // nothing backs a hundred million vertices
        b.accessor(b.view(triangle(b)), 5124, 100000000, "VEC3"); // nor an unreadable component type
        cases.push_back({"huge unbacked", b.json(meshBody("\"POSITION\":0")), "glTF accessor out of bounds: "});
        cases.push_back({"huge unreadable", b.json(meshBody("\"POSITION\":1")), "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        // With an offset of 4, the third element ends at byte 40 of a 36-byte view.
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3", 4); // offset pushes the last element out
        cases.push_back({"offset past view", b.json(meshBody("\"POSITION\":0")), "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        // With a stride of 40, element 1 already starts at byte 40, beyond the 36-byte view.
        b.accessor(b.view(triangle(b), 40), kF32, 3, "VEC3"); // stride walks out
        cases.push_back({"stride past view", b.json(meshBody("\"POSITION\":0")), "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        std::string json = b.json(meshBody("\"POSITION\":0"));
        // 16 is the length of "byteLength":36}. After the edit, the view claims 3600 bytes of a
        // buffer that still holds 36.
        const std::size_t at = json.find("\"byteLength\":36}");
        json.replace(at, 16, "\"byteLength\":3600}"); // view longer than its buffer
        cases.push_back({"view past buffer", json, "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        // The sparse index 3 equals the accessor's count, one past its last element.
        b.accessor(-1, kF32, 3, "VEC2", 0,
                   "\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" + std::to_string(b.view(bytesOf<std::uint16_t>({3}))) +
                       ",\"componentType\":5123},\"values\":{\"bufferView\":" +
                       std::to_string(b.view(bytesOf<float>({1, 1}))) + "}}");
        cases.push_back({"sparse index past count", b.json(meshBody("\"POSITION\":0,\"TEXCOORD_0\":1")),
                         "glTF accessor out of bounds: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        // Index 3 names a fourth vertex, but only three exist.
        b.accessor(b.view(bytesOf<std::uint32_t>({0, 1, 3})), kU32, 3, "SCALAR");
        cases.push_back({"index past vertices", b.json(meshBody("\"POSITION\":0", 1)), "glTF index out of range: "});
    }
    {
        GltfBuilder b;
        // Vertex 0 now names joint 4, but the skin has bones 0 to 3.
        const std::string json = b.json(skinned(b, true, bytesOf<std::uint16_t>({0, 4, 0, 0, 2, 3, 0, 0, 1, 0, 0, 0})));
        cases.push_back({"joint past bones", json, "glTF joint index out of range: "});
    }
    {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        // This mesh has no skin and so no bones, which puts joint 1 on vertex 0 already out of
        // range.
        b.accessor(b.view(bytesOf<std::int8_t>({1, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0})), kI8, 3, "VEC4");
        cases.push_back({"joints without skin", b.json(meshBody("\"POSITION\":0,\"JOINTS_0\":1")),
                         "glTF joint index out of range: "});
    }
    // Kinds the importer does not read are named, with what to do.
    const std::string firstVersion = "glTF 1.0 file, which the importer does not read; export it again as glTF 2.0: ";
    // This file is recognised as 1.0 by its asset version.
    cases.push_back({"glTF 1.0", R"({"asset":{"version":"1.0.3"},"meshes":{"m":{"primitives":[]}}})", firstVersion});
    // This file has no version and is recognised by its buffers and meshes written as objects
    // instead of lists.
    cases.push_back({"glTF 1.0 without a version", R"({"buffers":{"b":{"uri":"b.bin"}},"meshes":{}})", firstVersion});
    {
        // Binary glTF 1.0: its header's version, then the length and format of its JSON content.
        const std::string content = R"({"asset":{"version":"1.0"},"buffers":{"binary_glTF":{"uri":"data:,"}}})";
        // The header is the magic, version 1 and a zero length placeholder, followed by the
        // content's length, a format of 0 and the JSON itself.
        std::string glb = std::string("glTF\x01\0\0\0", 8) + bytesOf<std::uint32_t>({0}) +
                          bytesOf<std::uint32_t>({static_cast<std::uint32_t>(content.size()), 0}) + content;
        const auto total = static_cast<std::uint32_t>(glb.size());
        // The placeholder at bytes 8 to 11 is overwritten with the whole file's length.
        glb.replace(8, 4, bytesOf<std::uint32_t>({total}));
        cases.push_back({"binary glTF 1.0", glb, firstVersion});
    }
    // Each compression is listed as required alongside another extension, and the message must
    // name the compression.
    for (const char* extension : {"KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_meshopt_compression"}) {
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        cases.push_back({extension,
                         b.json(meshBody("\"POSITION\":0") + ",\"extensionsUsed\":[\"" + extension +
                                "\"],\"extensionsRequired\":[\"KHR_materials_unlit\",\"" + extension + "\"]"),
                         "glTF meshes compressed with " + std::string(extension) +
                             ", which the importer does not read; export it again without mesh compression: "});
    }
    for (const auto& c : cases) {
        // Every case gets a fresh folder, so the expected path is different each time.
        test::TempDir dir;
        EXPECT_EQ(loadError(c.json, dir), c.message + (dir / "m.gltf").string()) << c.what;
    }
    {
        // Compression a model only may use keeps its plain meshes beside it.
        GltfBuilder b;
        b.accessor(b.view(triangle(b)), kF32, 3, "VEC3");
        test::TempDir dir;
        test::writeFile(dir / "m.gltf",
                        b.json(meshBody("\"POSITION\":0") + ",\"extensionsUsed\":[\"KHR_draco_mesh_compression\"]"));
        EXPECT_EQ(MeshImporter::load(dir / "m.gltf").vertices.size(), 3u);
    }
    test::TempDir dir;
    // A directory named like a model cannot be parsed.
    std::filesystem::create_directory(dir / "folder.gltf"); // opens as a stream, then fails every read
    // A missing path and a directory both give the plain parse failure.
    for (const std::filesystem::path& path : {std::filesystem::path("/nonexistent/m.gltf"), dir / "folder.gltf"}) {
        // The lambda returns an empty string when nothing is thrown, and that never equals the
        // expected message.
        EXPECT_EQ("cgltf parse failed: " + path.string(), [&] {
            try {
                MeshImporter::load(path);
            } catch (const std::runtime_error& e) {
                return std::string(e.what());
            }
            return std::string();
        }());
    }
}

} // namespace
} // namespace halvek
