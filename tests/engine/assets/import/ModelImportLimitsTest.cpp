// Hostile model files cost what their bytes hold: nesting is refused before
// any recursive parser runs, claimed sizes are checked against the bytes that
// back them, a model is totalled against the import budget before it is
// built, and a buffer file is held once however many buffers name it. Every
// hostile file here is made by the test and is a few kilobytes at most.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "engine/assets/import/FbxFileCheck.h"
#include "engine/assets/import/GltfDocument.h"
#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/ModelImportLimits.h"
#include "engine/assets/import/ModelNestingScan.h"
#include "engine/core/JsonNesting.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::bytesOf;
using test::GltfBuilder;

constexpr int kF32 = 5126;

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string importError(const std::filesystem::path& path) {
    try {
        MeshImporter::load(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

std::string triangle() { return bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}); }

TEST(ModelNestingScan, CountsOnlyBracketsOutsideStringsAndComments) {
    struct Case {
        const char* what;
        std::string text;
        bool json;
        bool within; // at a limit of 3 levels
    };
    const Case cases[] = {
        {"json at the limit", "{\"a\":[{\"b\":1}]}", true, true},
        {"json past the limit", "{\"a\":[{\"b\":[]}]}", true, false},
        {"json siblings do not add up", "[[[]],[[]],[[]]]", true, true},
        {"json brackets in strings", "{\"a\":\"[[[[{{{{\"}", true, true},
        {"json escaped quote keeps the string open", "{\"a\":\"\\\"[[[[\"}", true, true},
        {"json escaped backslash closes the string", "{\"a\":\"\\\\\",\"b\":[[[[]]]]}", true, false},
        {"json past the limit after a shallow sibling", "[[[]],[[[]]]]", true, false},
        {"fbx at the limit", "A: {\n B: {\n  C: {\n  }\n }\n}\n", false, true},
        {"fbx past the limit", "A: { B: { C: { D: { } } } }", false, false},
        {"fbx braces in strings", "A: \"{{{{\" { B: \"}}}}{{{{\" { } }", false, true},
        {"fbx braces in comments", "; {{{{{{\nA: { ; }}}}{{{{\n B: { } }", false, true},
        {"fbx comment ends at the line", "; x\nA: { B: { C: { D: { } } } }", false, false},
    };
    for (const Case& c : cases) {
        const bool within = c.json ? !jsonNestingExceeds(c.text, 3) : fbxTextNestingWithin(c.text, 3);
        EXPECT_EQ(within, c.within) << c.what;
    }
}

// A glTF document whose extras nest `depth` arrays under the root object.
std::string gltfWithExtras(std::size_t depth, bool binary) {
    GltfBuilder b;
    b.accessor(b.view(triangle()), kF32, 3, "VEC3");
    const std::string body = test::meshBody("\"POSITION\":0") + ",\"extras\":" + repeat("[", depth) + repeat("]", depth);
    return binary ? b.glb(body) : b.json(body);
}

TEST(ModelImportLimits, DeepGltfIsRefusedBeforeParsing) {
    test::TempDir dir;
    for (const char* name : {"m.gltf", "m.glb"}) {
        const bool binary = std::string(name) == "m.glb";
        SCOPED_TRACE(name);
        // The root object is the first level.
        test::writeFile(dir / name, gltfWithExtras(kModelMaxNesting - 1, binary));
        EXPECT_EQ(MeshImporter::load(dir / name).vertices.size(), 3u);
        test::writeFile(dir / name, gltfWithExtras(kModelMaxNesting, binary));
        EXPECT_EQ(importError(dir / name), "glTF nested deeper than 256 levels: " + (dir / name).string());
        // Deep enough to overflow a recursive parser's stack.
        test::writeFile(dir / name, gltfWithExtras(30000, binary));
        EXPECT_EQ(importError(dir / name), "glTF nested deeper than 256 levels: " + (dir / name).string());
        EXPECT_EQ(SkeletonInspector::load(dir / name).message, "glTF skeleton nelze parsovat");
    }
}

TEST(ModelImportLimits, GltfSizesAreCheckedAgainstBytesAndBudget) {
    struct Case {
        const char* what;
        std::string json;
        std::string message;
    };
    std::vector<Case> cases;
    {
        // Zeros that nothing backs, drawn by four primitives: more elements
        // than the file has bytes.
        GltfBuilder b;
        b.accessor(-1, kF32, std::size_t{1} << 18, "VEC3");
        const std::string prim = "{\"attributes\":{\"POSITION\":0},\"mode\":4}";
        cases.push_back({"unbacked positions",
                         b.json("\"meshes\":[{\"primitives\":[" + prim + "," + prim + "," + prim + "," + prim + "]}]"),
                         "glTF accessor out of bounds: "});
    }
    {
        // A thousand real vertices drawn by nine thousand primitives: every
        // accessor fits its bytes, the model does not fit the budget.
        GltfBuilder b;
        b.accessor(b.view(std::string(1000 * 12, '\0')), kF32, 1000, "VEC3");
        std::string prims;
        for (int p = 0; p < 9000; ++p) prims += std::string(p ? "," : "") + "{\"attributes\":{\"POSITION\":0}}";
        cases.push_back({"many primitives over one accessor", b.json("\"meshes\":[{\"primitives\":[" + prims + "]}]"),
                         "glTF model beyond the import budget of 512 MiB: "});
    }
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "m.gltf", c.json);
        EXPECT_EQ(importError(dir / "m.gltf"), c.message + (dir / "m.gltf").string()) << c.what;
    }
}

std::string u32(std::uint32_t v) { return bytesOf<std::uint32_t>({v}); }

std::string glbOf(std::string json, std::string bin) {
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin += '\0';
    const auto total = static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size());
    return "glTF" + u32(2) + u32(total) + u32(static_cast<std::uint32_t>(json.size())) + u32(0x4E4F534A) + json +
           u32(static_cast<std::uint32_t>(bin.size())) + u32(0x004E4942) + bin;
}

TEST(ModelImportLimits, OnlyTheFirstGlbBufferUsesTheBinaryChunk) {
    GltfBuilder b;
    b.accessor(b.view(triangle()), kF32, 3, "VEC3");
    const std::string none;
    const std::string json = b.json(test::meshBody("\"POSITION\":0"), &none);
    const std::string one = "\"buffers\":[{\"byteLength\":36}]";
    ASSERT_NE(json.find(one), std::string::npos);

    test::TempDir dir;
    test::writeFile(dir / "one.glb", glbOf(json, b.bin));
    EXPECT_EQ(MeshImporter::load(dir / "one.glb").vertices.size(), 3u);

    std::string many = json;
    many.replace(many.find(one), one.size(), "\"buffers\":[" + repeat("{\"byteLength\":36},", 2999) + "{\"byteLength\":36}]");
    test::writeFile(dir / "many.glb", glbOf(many, b.bin));
    EXPECT_EQ(importError(dir / "many.glb"),
              "GLB buffer without a uri after the first: " + (dir / "many.glb").string());
}

// Buffers that all name one file, the last of them holding the vertices.
std::string sharedBufferDocument(const std::vector<std::string>& uris, std::size_t byteLength,
                                 std::size_t lastLength) {
    std::string buffers;
    for (std::size_t i = 0; i < uris.size(); ++i)
        buffers += std::string(i ? "," : "") + "{\"byteLength\":" +
                   std::to_string(i + 1 == uris.size() ? lastLength : byteLength) + ",\"uri\":\"" + uris[i] + "\"}";
    return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[" + buffers + "],\"bufferViews\":[{\"buffer\":" +
           std::to_string(uris.size() - 1) +
           ",\"byteOffset\":0,\"byteLength\":36}],\"accessors\":[{\"bufferView\":0,\"componentType\":5126,"
           "\"count\":3,\"type\":\"VEC3\"}]," +
           test::meshBody("\"POSITION\":0") + "}";
}

TEST(ModelImportLimits, BufferFileIsHeldOnceHoweverManyBuffersNameIt) {
    test::TempDir dir;
    const std::size_t fileBytes = 64 * 1024;
    std::string bin = bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});
    bin.resize(fileBytes, '\0');
    test::writeFile(dir / "shared.bin", bin);

    std::vector<std::string> uris(300, "shared.bin");
    uris[1] = "./shared.bin";
    uris[2] = "shared%2Ebin";
    uris[3] = "../" + dir.path().filename().string() + "/shared.bin";
    test::writeFile(dir / "m.gltf", sharedBufferDocument(uris, fileBytes, fileBytes));

    GltfDocument doc;
    ASSERT_EQ(loadGltfDocument(dir / "m.gltf", doc), GltfLoadResult::Ok);
    std::size_t held = 0;
    for (const auto& buffer : doc.model.buffers) held += buffer.data.size();
    EXPECT_LE(held, fileBytes + uris.size()); // the file once, one byte per other buffer

    const MeshAsset mesh = MeshImporter::load(dir / "m.gltf");
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[1].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(mesh.vertices[2].position, glm::vec3(0, 1, 0));

    // Two lengths for one file: one of the buffers cannot be loaded.
    test::writeFile(dir / "m.gltf", sharedBufferDocument({"shared.bin", "shared.bin"}, fileBytes, 36));
    EXPECT_EQ(importError(dir / "m.gltf"), "cgltf buffer load failed: " + (dir / "m.gltf").string());
}

// Binary FBX records for the walker: each node with its raw properties and
// children, written with 32-bit offsets (before 7500) or 64-bit ones.
struct FbxNode {
    std::string name;
    std::vector<std::string> properties; // each starts with its type code
    std::vector<FbxNode> children;
};

std::string fbxField(std::uint64_t v, bool wide) {
    return wide ? bytesOf<std::uint64_t>({v}) : bytesOf<std::uint32_t>({static_cast<std::uint32_t>(v)});
}

std::string fbxRecords(const std::vector<FbxNode>& list, std::size_t offset, bool wide) {
    const std::size_t header = wide ? 25 : 13;
    std::string out;
    for (const FbxNode& node : list) {
        std::string properties;
        for (const auto& p : node.properties) properties += p;
        const std::size_t start = offset + out.size();
        std::string children;
        if (!node.children.empty())
            children = fbxRecords(node.children, start + header + node.name.size() + properties.size(), wide) +
                       std::string(header, '\0');
        const std::size_t end = start + header + node.name.size() + properties.size() + children.size();
        out += fbxField(end, wide) + fbxField(node.properties.size(), wide) + fbxField(properties.size(), wide) +
               static_cast<char>(node.name.size()) + node.name + properties + children;
    }
    return out;
}

std::string fbxFile(const std::vector<FbxNode>& top, std::uint32_t version) {
    const bool wide = version >= 7500;
    const std::string head = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + u32(version);
    return head + fbxRecords(top, head.size(), wide) + std::string(wide ? 25 : 13, '\0') + std::string(16, '\xfa');
}

// An array property: type code, element count, encoding (0 raw, 1 deflate) and the stored bytes.
std::string fbxArray(char type, std::uint32_t count, std::uint32_t encoding, const std::string& stored) {
    return std::string(1, type) + u32(count) + u32(encoding) + u32(static_cast<std::uint32_t>(stored.size())) + stored;
}

std::string fbxMessage(const std::string& bytes) {
    try {
        checkFbxFile(bytes, "m.fbx");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

FbxNode nested(std::size_t depth) {
    FbxNode node{"N", {"I" + u32(1)}, {}};
    for (std::size_t d = 1; d < depth; ++d) node = FbxNode{"N", {}, {node}};
    return node;
}

TEST(FbxFileCheck, ArraysMustFitTheirBytesAndRecordsTheirParents) {
    const std::string zlib36(36, '\x78');
    struct Case {
        const char* what;
        std::vector<FbxNode> top;
        std::string message; // "" when the file passes
    };
    const Case cases[] = {
        {"scalars, strings and raw arrays that fit",
         {{"Objects",
           {},
           {{"Geometry",
             {"L" + bytesOf<std::int64_t>({7}), "S" + u32(4) + "Mesh", "R" + u32(2) + "ab", "C\x01",
              "Y" + bytesOf<std::int16_t>({2}), "F" + u32(0), "D" + std::string(8, '\0')},
             {{"Vertices", {fbxArray('d', 3, 0, std::string(24, '\0'))}, {}},
              {"PolygonVertexIndex", {fbxArray('i', 3, 0, std::string(12, '\0'))}, {}}}}}}},
         ""},
        {"raw array claiming more than it stores",
         {{"Vertices", {fbxArray('d', 4, 0, std::string(24, '\0'))}, {}}},
         "FBX array larger than its data: m.fbx"},
        {"deflated array at the best ratio", {{"Vertices", {fbxArray('c', 36 * 1032, 1, zlib36)}, {}}}, ""},
        {"deflated array past the best ratio",
         {{"Vertices", {fbxArray('c', 36 * 1032 + 1, 1, zlib36)}, {}}},
         "FBX array larger than its data: m.fbx"},
        {"201M floats from 36 bytes",
         {{"Vertices", {fbxArray('f', 201326592, 1, zlib36)}, {}}},
         "FBX array larger than its data: m.fbx"},
        // 68 bytes per corner once imported: 7,895,160 corners fit the 512 MiB budget.
        {"polygon corners within the budget",
         {{"PolygonVertexIndex", {fbxArray('i', 7895160, 1, std::string(30602, '\x78'))}, {}}},
         ""},
        {"polygon corners beyond the budget, before the library builds them",
         {{"PolygonVertexIndex", {fbxArray('i', 7895161, 1, std::string(30602, '\x78'))}, {}}},
         "FBX model beyond the import budget of 512 MiB: m.fbx"},
        {"unknown array encoding",
         {{"Vertices", {fbxArray('l', 1, 2, std::string(8, '\0'))}, {}}},
         "FBX array with an unknown encoding: m.fbx"},
        {"unknown property type", {{"X", {"Q" + u32(0)}, {}}}, "FBX property of an unknown type: m.fbx"},
        {"string longer than its record", {{"X", {"S" + u32(1000) + "ab"}, {}}}, "FBX node record out of bounds: m.fbx"},
        {"records at the nesting limit", {nested(kModelMaxNesting + 1)}, ""},
        {"records past the nesting limit", {nested(kModelMaxNesting + 2)}, "FBX file nested too deep: m.fbx"},
    };
    for (const std::uint32_t version : {7400u, 7500u}) {
        for (const Case& c : cases)
            EXPECT_EQ(fbxMessage(fbxFile(c.top, version)), c.message) << c.what << " " << version;
    }

    // Offsets that leave the record or the file.
    std::string file = fbxFile({{"X", {"I" + u32(1)}, {}}}, 7400);
    std::string pastFile = file;
    const std::uint32_t far = static_cast<std::uint32_t>(file.size() + 1);
    std::memcpy(&pastFile[27], &far, 4);
    EXPECT_EQ(fbxMessage(pastFile), "FBX node record out of bounds: m.fbx");
    // A record must end after its own header, or the walk would not move on.
    std::string empty = fbxFile({{"", {}, {}}}, 7400);
    const std::uint32_t tooSoon = 28;
    std::memcpy(&empty[27], &tooSoon, 4);
    EXPECT_EQ(fbxMessage(empty), "FBX node record out of bounds: m.fbx");
    EXPECT_EQ(fbxMessage(file.substr(0, 25)), "FBX node record out of bounds: m.fbx");
    std::string longName = file;
    longName[27 + 12] = '\xff';
    EXPECT_EQ(fbxMessage(longName), "FBX node record out of bounds: m.fbx");
}

TEST(ModelImportLimits, RefusedFbxFilesDoNotReachTheLibrary) {
    test::TempDir dir;
    const std::string tooLong =
        fbxFile({{"Objects", {}, {{"Geometry", {}, {{"Vertices", {fbxArray('d', 100000, 1, std::string(36, 'x'))}, {}}}}}}},
                7500);
    const std::string deepText = repeat("A: {\n", 30000) + repeat("}\n", 30000);
    const std::pair<const char*, const std::string*> cases[] = {
        {"FBX array larger than its data: ", &tooLong},
        {"FBX file nested too deep: ", &deepText},
    };
    for (const auto& [message, bytes] : cases) {
        test::writeFile(dir / "m.fbx", *bytes);
        EXPECT_EQ(importError(dir / "m.fbx"), message + (dir / "m.fbx").string());
        EXPECT_EQ(SkeletonInspector::load(dir / "m.fbx").message, "FBX skeleton nelze načíst");
    }
}

TEST(ModelImportLimits, ObjFacesBeyondTheBudgetAreRefusedBeforeBuilding) {
    // Each two-byte corner would become a 64-byte vertex and more.
    test::TempDir dir;
    test::writeFile(dir / "m.obj", "v 0 0 0\nf" + repeat(" 1", 2400000) + "\n");
    EXPECT_EQ(importError(dir / "m.obj"), "OBJ model beyond the import budget of 512 MiB: " + (dir / "m.obj").string());
}

// Files the FBX library reads differently from a naive walk: each hides a
// Vertices array claiming 537M doubles from 30 deflated bytes where only a
// walk that reads the records as the library does finds it, or claims more
// in all than the budget over arrays that each fit their bytes.
TEST(FbxFileCheck, ReadsRecordsAsTheFbxLibraryDoes) {
    const FbxNode bomb{"Vertices", {fbxArray('d', 536870911, 1, std::string(30, 'x'))}, {}};
    const std::string tooLarge = "FBX array larger than its data: m.fbx";
    const std::string pastBudget = "FBX arrays beyond the import budget: m.fbx";
    // Arrays of 64 KiB deflated, each claiming its best ratio in doubles.
    const std::size_t stored = 64 * 1024;
    const FbxNode full{"Vertices", {fbxArray('d', static_cast<std::uint32_t>(stored * kDeflateMaxRatio / 8), 1,
                                             std::string(stored, 'x'))}, {}};
    const auto arrays = [&](std::size_t n) { return std::vector<FbxNode>(n, full); };
    struct Case {
        const char* what;
        std::uint32_t version;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::uint32_t version : {7400u, 7500u}) {
        const bool wide = version >= 7500;
        const std::string usual = fbxFile({{"Objects", {}, {{"Geometry", {}, {bomb}}}}}, version);
        cases.push_back({"usual header", version, usual, tooLarge});
        // The library compares only the first 18 bytes ("Kaydara FBX Binary").
        std::string otherHeader = usual;
        otherHeader[18] = 'X';
        otherHeader[19] = 'Y';
        cases.push_back({"header differing in bytes 19-20", version, otherHeader, tooLarge});
        // The library skips from a 'b' property to the end of the property
        // list; a walk reading 'b' as an array would skip the records behind it.
        const std::size_t sentinel = wide ? 25 : 13;
        const std::size_t covered = fbxRecords({bomb}, 0, wide).size() + sentinel;
        const std::string b = "b" + u32(0) + u32(0) + u32(static_cast<std::uint32_t>(covered));
        cases.push_back({"'b' property covering the records behind it", version, fbxFile({{"X", {b}, {bomb}}}, version),
                         tooLarge});
        cases.push_back({"arrays within the budget together", version, fbxFile(arrays(7), version), ""});
        cases.push_back({"arrays past the budget together", version, fbxFile(arrays(8), version), pastBudget});
    }
    {
        // A nested record whose end offset is zero is passed over by its
        // field's width, and the library reads on from there.
        const std::string head = std::string("Kaydara FBX Binary  \0\x1a\0", 23) + u32(7400);
        const std::size_t children = head.size() + 13 + 1;
        const std::string inner = u32(0) + fbxRecords({bomb}, children + 4, false) + std::string(13, '\0');
        const std::string parent = u32(static_cast<std::uint32_t>(children + inner.size())) + u32(0) + u32(0) + "\x01X";
        cases.push_back({"record behind a zero end offset", 7400,
                         head + parent + inner + std::string(13, '\0') + std::string(16, '\xfa'), tooLarge});
    }
    for (const Case& c : cases) EXPECT_EQ(fbxMessage(c.bytes), c.message) << c.what << " " << c.version;
}

// A real binary FBX whose header differs in bytes 19-20 is still read as
// binary by the library, so the check must walk it as binary too.
TEST(FbxFileCheck, TheLibraryReadsAnyHeaderAfterTheFirst18BytesAsBinary) {
    std::string bytes = test::readFile(test::fixture("blender_rig.fbx"));
    ASSERT_EQ(bytes.compare(0, 18, "Kaydara FBX Binary"), 0);
    const MeshAsset usual = MeshImporter::load(test::fixture("blender_rig.fbx"));
    bytes[18] = 'X';
    bytes[19] = 'Y';
    test::TempDir dir;
    test::writeFile(dir / "m.fbx", bytes);
    const MeshAsset other = MeshImporter::load(dir / "m.fbx");
    EXPECT_EQ(other.vertices.size(), usual.vertices.size());
    EXPECT_EQ(other.indices, usual.indices);
    EXPECT_EQ(other.bones.size(), usual.bones.size());
}

// glTF and OBJ files each of whose records fits its bytes, but that ask for
// far more memory than their size in the parser's records, in zeros drawn
// many times, in indices or in triangulated corners.
TEST(ModelImportLimits, EveryRecordAndEveryUseIsCounted) {
    const std::string prim = "{\"attributes\":{\"POSITION\":0}}";
    const auto prims = [](const std::string& one, std::size_t n) {
        std::string out;
        for (std::size_t p = 0; p < n; ++p) out += (p ? "," : "") + one;
        return "\"meshes\":[{\"primitives\":[" + out + "]}]";
    };
    const auto materials = [](std::size_t n) {
        std::string out = "\"materials\":[";
        for (std::size_t m = 0; m < n; ++m) out += m ? ",{}" : "{}";
        return out + "]";
    };
    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
        std::string message; // "" when it imports
    };
    std::vector<Case> cases;
    {
        GltfBuilder b;
        b.accessor(b.view(triangle()), kF32, 3, "VEC3");
        cases.push_back({"a thousand empty materials", "m.gltf", b.json(prims(prim, 1) + "," + materials(1000)), ""});
        cases.push_back({"a million empty materials", "m.gltf", b.json(prims(prim, 1) + "," + materials(1000000)),
                         "glTF model beyond the import budget of 512 MiB: "});
        // Each value under "extras" or "extensions" becomes a value record in
        // a map (some 200 bytes), each primitive a record of some 350: a few
        // megabytes of them ask for more than the budget.
        const auto zeros = [](std::size_t n) { return "[" + repeat("0,", n - 1) + "0]"; };
        cases.push_back({"a thousand extras values", "m.gltf", b.json(prims(prim, 1) + ",\"extras\":" + zeros(1000)),
                         ""});
        cases.push_back({"2.5 million extras values", "m.gltf",
                         b.json(prims(prim, 1) + ",\"extras\":" + zeros(2'500'000)),
                         "glTF model beyond the import budget of 512 MiB: "});
        cases.push_back({"2.5 million values in an extension", "m.gltf",
                         b.json(prims(prim, 1) + ",\"extensions\":{\"EXT_x\":" + zeros(2'500'000) + "}"),
                         "glTF model beyond the import budget of 512 MiB: "});
        cases.push_back({"1.6 million empty primitives", "m.gltf", b.json("\"meshes\":[{\"primitives\":[" + prim + repeat(",{}", 1'600'000) + "]}]"),
                         "glTF model beyond the import budget of 512 MiB: "});
        std::string none;
        const std::string json = b.json(prims(prim, 1), &none);
        const std::string one = "\"buffers\":[{\"byteLength\":36}]";
        std::string two = json;
        two.replace(two.find(one), one.size(), "\"buffers\":[{\"byteLength\":36},{\"byteLength\":36}]");
        cases.push_back({"GLB with one buffer without a uri", "m.glb", glbOf(json, b.bin), ""});
        cases.push_back({"GLB with two buffers without a uri", "m.glb", glbOf(two, b.bin),
                         "GLB buffer without a uri after the first: "});
    }
    {
        // Zeros no buffer view backs: 10,000 elements from a file of about
        // 20 KB may be drawn once, not seven times.
        GltfBuilder b;
        b.accessor(-1, kF32, 10000, "VEC3");
        const std::string pad = ",\"extras\":\"" + std::string(20000, 'p') + "\"";
        cases.push_back({"unbacked accessor drawn once", "m.gltf", b.json(prims(prim, 1) + pad), ""});
        cases.push_back({"unbacked accessor drawn by seven primitives", "m.gltf", b.json(prims(prim, 7) + pad),
                         "glTF accessor out of bounds: "});
    }
    {
        // 65,536 one-byte indices drawn by many primitives of one triangle:
        // the vertices fit the budget, the indices do not.
        GltfBuilder b;
        b.accessor(b.view(triangle()), kF32, 3, "VEC3");
        b.accessor(b.view(std::string(65536, '\0')), 5121, 65536, "SCALAR");
        const std::string indexed = "{\"attributes\":{\"POSITION\":0},\"indices\":1}";
        cases.push_back({"indices within the budget", "m.gltf", b.json(prims(indexed, 100)), ""});
        cases.push_back({"indices past the budget", "m.gltf", b.json(prims(indexed, 2100)),
                         "glTF model beyond the import budget of 512 MiB: "});
    }
    cases.push_back({"OBJ hexagons", "m.obj", "v 0 0 0\n" + repeat("f 1 1 1 1 1 1\n", 1000), ""});
    cases.push_back({"OBJ face line of 200,000 corners", "m.obj", "v 0 0 0\nf" + repeat(" 1", 200000) + "\n",
                     "OBJ face of 200000 corners: the faces make more triangle corners than the file has bytes: "});
    // Polygons of many corners are split into triangles; only corners past
    // the file's bytes are refused, as such.
    std::string circle;
    for (int i = 0; i < 468; ++i)
        circle += "v " + std::to_string(std::cos(i * 0.0134)) + " " + std::to_string(std::sin(i * 0.0134)) + " 0\n";
    circle += "f";
    for (int i = 1; i <= 468; ++i) circle += " " + std::to_string(i);
    cases.push_back({"OBJ polygon of 468 corners", "m.obj", circle + "\n", ""});
    cases.push_back({"OBJ polygon of 468 corners on four points", "m.obj",
                     "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf" + repeat(" 1 2 3 4", 117) + "\n",
                     "OBJ face of 468 corners: the faces make more triangle corners than the file has bytes: "});
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / c.file, c.bytes);
        EXPECT_EQ(importError(dir / c.file), c.message.empty() ? "no error" : c.message + (dir / c.file).string())
            << c.what;
    }
}

} // namespace
} // namespace halvek
