// Reader choice by extension and the shared matrix and bounds helpers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/PolygonTriangulation.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// The extension comes from the last dot of the file name alone, lowercased. The dot in "dir.v2" is
// ignored, a name that is only a leading dot gives "", and a trailing dot gives ".".
TEST(MeshImporter, LowerExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"model.GLB", ".glb"}, {"dir.v2/Model.Fbx", ".fbx"}, {"a/b.obj", ".obj"}, {"noext", ""},
        {"archive.tar.GZ", ".gz"}, {".hidden", ""}, {"..", ""}, {"trailing.", "."},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(MeshImporter::lowerExtension(path), ext) << path;
}

// The message is the fixed prefix followed by the path exactly as passed. "model.objx" is refused,
// so the whole extension must match, not just its start.
TEST(MeshImporter, UnsupportedExtensionsThrowWithThePath) {
    for (const char* name : {"model.stl", "model", "model.objx"}) {
        try {
            MeshImporter::load(name);
            FAIL() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unsupported mesh format: ") + name);
        }
    }
}

TEST(MeshImporter, UpperCaseExtensionReachesItsReader) {
    test::TempDir dir;
    test::writeFile(dir / "tri.OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_EQ(MeshImporter::load(dir / "tri.OBJ").vertices.size(), 3u);
}

// The floats 0..15 fill the columns in turn, so m[c][r] holds 4c + r: m[1][0] is 4 and m[3][2] is
// 14.
TEST(MeshImporter, Mat4FromFloatsIsColumnMajor) {
    float v[16];
    for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(i);
    const glm::mat4 m = MeshImporter::mat4FromFloats(v);
    EXPECT_EQ(m[0][1], 1.0f);
    EXPECT_EQ(m[1][0], 4.0f);
    EXPECT_EQ(m[3][2], 14.0f);
}

TEST(MeshImporter, GrowBounds) {
    MeshAsset mesh;
    EXPECT_EQ(mesh.boundsMin, glm::vec3(0.0f));
    // With true the bounds are reset to the point. With false they widen per axis, so (-1,5,3)
    // lowers only x and raises only y.
    MeshImporter::growBounds(mesh, {1, 2, 3}, true);
    EXPECT_EQ(mesh.boundsMin, glm::vec3(1, 2, 3));
    EXPECT_EQ(mesh.boundsMax, glm::vec3(1, 2, 3));
    MeshImporter::growBounds(mesh, {-1, 5, 3}, false);
    EXPECT_EQ(mesh.boundsMin, glm::vec3(-1, 2, 3));
    EXPECT_EQ(mesh.boundsMax, glm::vec3(1, 5, 3));
    MeshImporter::growBounds(mesh, {7, 7, 7}, true);
    EXPECT_EQ(mesh.boundsMin, glm::vec3(7, 7, 7));
}

TEST(PolygonTriangulation, QuadSplitsAlongTheShorterDiagonal) {
    std::vector<std::uint32_t> out;
    // 0-2 is the short diagonal of this kite.
    triangulatePolygon({{0, 0, 0}, {1, -3, 0}, {2, 0, 0}, {1, 3, 0}}, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    out.clear();
    // Here 0-2 is 5 long and 1-3 is 2 long, so the cut runs along 1-3.
    triangulatePolygon({{0, 0, 0}, {1, -1, 0}, {0, -5, 0}, {-1, -1, 0}}, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 3, 1, 2, 3}));
}

TEST(PolygonTriangulation, ConcavePolygonKeepsItsOutline) {
    // An L shape: a fan from corner 0 would cover the notch.
    const std::vector<glm::vec3> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    std::vector<std::uint32_t> out;
    triangulatePolygon(l, out);
    ASSERT_EQ(out.size(), 3u * 4u);
    float area = 0.0f;
    for (std::size_t t = 0; t < out.size(); t += 3) {
        const glm::vec3 a = l[out[t]], b = l[out[t + 1]], c = l[out[t + 2]];
        // z is twice the signed area. A positive z means the triangle winds counter-clockwise like
        // the outline. The halves must add up to 3, the 2x2 square less the 1x1 notch.
        const float z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GT(z, 0.0f) << "triangle " << t / 3 << " flipped or degenerate";
        area += z / 2.0f;
    }
    EXPECT_FLOAT_EQ(area, 3.0f);
}

} // namespace
} // namespace halvek
