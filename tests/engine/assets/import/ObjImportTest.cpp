// The engine's OBJ reader: faces, index forms, defaults and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "engine/assets/import/MeshImporter.h"
#include "ImportTestSupport.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::loadObjText;

// Four corners of a unit square at z = 0, which OBJ numbers 1 to 4 from one; tests append their
// own faces to it.
const char* kSquare = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// A quad is cut as a fan from its first corner, into (1,2,3) and (1,3,4). Each corner gets a
// vertex of its own, so the indices just count 0 to 5, and position (0,0,0) appears twice.
TEST(ObjImport, QuadBecomesTwoFanTrianglesWithOwnVertices) {
    const MeshAsset m = loadObjText(std::string(kSquare) + "f 1 2 3 4\n");
    ASSERT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    const glm::vec3 expect[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.vertices[i].position, expect[i]) << i;
    EXPECT_EQ(m.boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(m.boundsMax, glm::vec3(1, 1, 0));
    EXPECT_TRUE(m.triangleMaterials.empty());
    EXPECT_TRUE(m.bones.empty());
    // OBJ gives no UVs here, so (0, 0); normals default up; rigid weights.
    EXPECT_EQ(m.vertices[0].uv, glm::vec2(0, 0));
    // With no normal given, the up vector (0,1,0) is used.
    EXPECT_EQ(m.vertices[0].normal, glm::vec3(0, 1, 0));
    EXPECT_EQ(m.vertices[0].joints, glm::uvec4(0));
    EXPECT_EQ(m.vertices[0].weights, glm::vec4(1, 0, 0, 0));
}

// The head adds two UVs and two normals; vn 0 0 2 comes out as (0,0,1), and the zero normal vn 0 0
// 0 comes out as up.
TEST(ObjImport, IndexFormsAndDefaults) {
    const std::string head = std::string(kSquare) + "vt 0.25 0.75\nvt 0.5 0.5\nvn 0 0 2\nvn 0 0 0\n";
    struct Case {
        const char* face;
        glm::vec3 pos0;
        glm::vec2 uv0;
        glm::vec3 n0;
    } cases[] = {
        {"f 1/1/1 2/2/1 3/1/1", {0, 0, 0}, {0.25f, 0.75f}, {0, 0, 1}},   // normal normalised
        {"f 1//2 2//2 3//2", {0, 0, 0}, {0, 0}, {0, 1, 0}},               // zero normal read as up
        {"f 1/2 2/2 3/2", {0, 0, 0}, {0.5f, 0.5f}, {0, 1, 0}},
        {"f -1 -2 -3", {0, 1, 0}, {0, 0}, {0, 1, 0}},                     // counted back from the end
        {"f 2/7/9 3 4", {1, 0, 0}, {0, 0}, {0, 1, 0}},                    // out of range: defaults
        {"f 2/-1/-2 3 4", {1, 0, 0}, {0.5f, 0.5f}, {0, 0, 1}},
        {"f 3x/1 1 2", {1, 1, 0}, {0.25f, 0.75f}, {0, 1, 0}},            // trailing garbage ignored
    };
    // Only the first corner is checked. A negative index counts back from the last record read, so
    // -1 is (0,1,0). A UV or normal index out of range falls back to the default rather than
    // failing, and "3x" reads as 3.
    for (const auto& c : cases) {
        const MeshAsset m = loadObjText(head + c.face + "\n");
        ASSERT_EQ(m.vertices.size(), 3u) << c.face;
        EXPECT_EQ(m.vertices[0].position, c.pos0) << c.face;
        EXPECT_EQ(m.vertices[0].uv, c.uv0) << c.face;
        EXPECT_EQ(m.vertices[0].normal, c.n0) << c.face;
    }
}

// The start value -9 shows that every part is written. A missing part becomes 0, a fourth part is
// ignored, and a leading plus sign is accepted.
TEST(ObjImport, ParseFaceVertex) {
    struct Case {
        const char* word;
        int p, t, n;
    } cases[] = {{"7", 7, 0, 0}, {"7/3", 7, 3, 0}, {"7//2", 7, 0, 2}, {"7/3/2", 7, 3, 2},
                 {"-1/-2/-3", -1, -2, -3}, {"5/", 5, 0, 0}, {"4/2/1/9", 4, 2, 1}, {"+3", 3, 0, 0}};
    for (const auto& c : cases) {
        int p = -9, t = -9, n = -9;
        parseObjFaceVertex(c.word, p, t, n);
        EXPECT_EQ(p, c.p) << c.word;
        EXPECT_EQ(t, c.t) << c.word;
        EXPECT_EQ(n, c.n) << c.word;
    }
}

// Lines end in CRLF here. Records other than v, vt, vn and f are skipped, and a face with two
// corners gives no triangle.
TEST(ObjImport, LinesOtherThanGeometryAreIgnored) {
    const MeshAsset m = loadObjText("# comment\r\nmtllib a.mtl\r\no Thing\r\nv 0 0 0\r\nv 2 0 0\r\nv 0 3 0\r\n"
                                    "usemtl x\r\ns off\r\ng grp\r\nf 1 2\r\nf 1 2 3\r\n");
    ASSERT_EQ(m.vertices.size(), 3u); // the two-corner face adds nothing
    EXPECT_EQ(m.boundsMax, glm::vec3(2, 3, 0));
}

// "v 1" keeps y and z at 0. "vn 1" is (1,1,0) before normalising, so x and y are both about
// 0.7071.
TEST(ObjImport, MissingNumbersKeepTheirDefaults) {
    const MeshAsset m = loadObjText("v 1\nv 0 1 0\nv 0 0 1\nvn 1\nf 1//1 2//1 3//1\n");
    EXPECT_EQ(m.vertices[0].position, glm::vec3(1, 0, 0));
    // "vn 1" keeps y = 1 and z = 0 before normalising.
    EXPECT_NEAR(m.vertices[0].normal.x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(m.vertices[0].normal.y, 0.70710678f, 1e-6f);
}

// Each message is the reason followed by the file's path. A position index must lie between 1 and
// the count read so far, or between -count and -1. An empty position ("/1") fails, and so does a
// face that comes before its vertices.
TEST(ObjImport, Failures) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {kSquare, "No triangle mesh in OBJ: "},
        {std::string(kSquare) + "f 0 1 2\n", "OBJ position index out of range: "},
        {std::string(kSquare) + "f 1 2 5\n", "OBJ position index out of range: "},
        {std::string(kSquare) + "f 1 2 -5\n", "OBJ position index out of range: "},
        {std::string(kSquare) + "f /1 2 3\n", "OBJ position index out of range: "},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 1 1 0\n", "OBJ position index out of range: "}, // only lines read so far
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "m.obj", c.text);
        try {
            MeshImporter::load(dir / "m.obj");
            FAIL() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message + (dir / "m.obj").string());
        }
    }
    // The message is checked inside, then rethrown so that EXPECT_THROW also sees the exception
    // type.
    EXPECT_THROW(
        {
            try {
                MeshImporter::load("/nonexistent/none.obj");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Cannot open OBJ: /nonexistent/none.obj");
                throw;
            }
        },
        std::runtime_error);
    // A directory with an .obj name is refused with the same message as a missing file.
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.obj");
    try {
        MeshImporter::load(dir / "folder.obj");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open OBJ: " + (dir / "folder.obj").string());
    }
}

// Corner numbers that cannot convert are not turned into range errors: the std::stoi exception
// goes out unchanged, invalid_argument for "x" and out_of_range for a value too large for int.
TEST(ObjImport, CornerConversionErrorsPassThrough) {
    try {
        loadObjText(std::string(kSquare) + "f 1/x/1 2 3\n");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
    try {
        loadObjText(std::string(kSquare) + "f 1 2 99999999999\n");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoi argument out of range");
    }
}

} // namespace
} // namespace halvek
