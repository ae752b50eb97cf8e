// Procedural terrain: the height function with stamps, tile meshes, the level
// of detail, the OBJ export and the world height queries.
#include "engine/sim/TerrainGenerator.h"
#include "engine/sim/TerrainQuery.h"

#include "engine/assets/import/MeshImporter.h"
#include "tests/support/TempDir.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <vector>

namespace halvek {
namespace {

// Amplitude 0 removes the wave sum, so heights come only from stamps; a flat terrain with no stamp
// reads exactly 0.
TerrainComponent flatTerrain() {
    TerrainComponent t;
    t.heightAmplitude = 0.0f;
    return t;
}

// Builds a stamp. In the cases below, mode 0 raises, 1 lowers and 2 pulls towards targetHeight;
// mode 7 behaves as the pulling mode too.
TerrainStamp stamp(std::uint8_t mode, float x, float z, float radius, float strength, float target = 0.0f) {
    TerrainStamp s;
    s.mode = mode;
    s.x = x;
    s.z = z;
    s.radius = radius;
    s.strength = strength;
    s.targetHeight = target;
    return s;
}

// Splits text at newlines with getline, so a trailing newline adds no empty last entry; the export
// checks index the result by line number.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Checks the wave sum against fixed reference values. It also checks that sampleHeight, which
// takes the terrain first, returns exactly what heightAt gives for the same point.
TEST(TerrainHeight, WaveSumMatchesReferenceValues) {
    // Reference values worked out in double precision from the closed form.
    TerrainComponent t;  // seed 1, frequency 0.075, amplitude 6
    // A second terrain with another seed and a negative frequency, so the frequency floor is
    // covered alongside the default settings.
    TerrainComponent lowFrequency;
    lowFrequency.seed = 7;
    lowFrequency.frequency = -1.0f;  // floored to 0.001
    lowFrequency.heightAmplitude = 1.0f;
    const struct {
        const TerrainComponent* terrain;
        float x, z, expected;
    } cases[] = {
        {&t, 0.0f, 0.0f, 1.1114302f},
        {&t, 10.0f, -7.0f, 4.5801922f},
        {&t, -31.5f, 20.25f, -2.8921228f},
        {&lowFrequency, 3.0f, 4.0f, 0.1737387f},
    };
    for (const auto& c : cases) {
        // The 2e-4 margin absorbs the gap between float evaluation and the double-precision
        // reference.
        EXPECT_NEAR(TerrainGenerator::heightAt(c.x, c.z, *c.terrain), c.expected, 2e-4f) << c.x << "," << c.z;
        // Exact equality: the two entry points must give the same bits, not just close values.
        EXPECT_EQ(TerrainGenerator::sampleHeight(*c.terrain, c.x, c.z),
                  TerrainGenerator::heightAt(c.x, c.z, *c.terrain));
    }
}

// Each stamp blends by a smooth falloff over its radius. A raise of strength 1 and radius 2 gives
// 1 at the centre, 0.5 at distance 1, and 0 at distance 2 and beyond. A flatten of strength 0.5 on
// a height of 2 towards 0 gives 2 + (0 − 2) × 0.5 = 1. Strength 5 is clamped to weight 1, so the
// target −2 is reached. Stamps apply in list order: flatten to 3, then raise by 1, gives 4.
TEST(TerrainHeight, Stamps) {
    const struct {
        const char* what;
        std::vector<TerrainStamp> stamps;
        float x, z, expected;
    } cases[] = {
        {"no stamp, amplitude 0", {}, 3.0f, -2.0f, 0.0f},
        {"raise centre", {stamp(0, 1, 1, 2, 1)}, 1.0f, 1.0f, 1.0f},
        {"raise at the rim", {stamp(0, 1, 1, 2, 1)}, 3.0f, 1.0f, 0.0f},
        {"raise outside", {stamp(0, 1, 1, 2, 1)}, 4.0f, 1.0f, 0.0f},
        {"raise halfway: smoothstep 0.5", {stamp(0, 0, 0, 2, 1)}, 1.0f, 0.0f, 0.5f},
        {"lower centre", {stamp(1, 0, 0, 2, 0.75f)}, 0.0f, 0.0f, -0.75f},
        {"flatten strength 1", {stamp(0, 0, 0, 3, 2), stamp(2, 0, 0, 3, 1, 0.4f)}, 0.0f, 0.0f, 0.4f},
        {"flatten strength 0.5", {stamp(0, 0, 0, 3, 2), stamp(2, 0, 0, 3, 0.5f, 0.0f)}, 0.0f, 0.0f, 1.0f},
        {"flatten weight clamped to 1", {stamp(7, 0, 0, 3, 5, -2.0f)}, 0.0f, 0.0f, -2.0f},
        {"later stamps act on earlier", {stamp(2, 0, 0, 3, 1, 3.0f), stamp(0, 0, 0, 3, 1)}, 0.0f, 0.0f, 4.0f},
        {"radius 0 acts as 0.01", {stamp(0, 0, 0, 0, 1)}, 0.005f, 0.0f, 0.5f},
        {"radius 0 reaches no further", {stamp(0, 0, 0, 0, 1)}, 0.01f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // A fresh flat terrain per case, so stamps from one case never leak into the next.
        TerrainComponent t = flatTerrain();
        t.stamps = c.stamps;
        EXPECT_NEAR(TerrainGenerator::heightAt(c.x, c.z, t), c.expected, 1e-5f) << c.what;
    }
}

// From the cases: 65 at lod 1 gives (65 − 1) / 2 + 1 = 33, and at lod 2 gives 17. Results never
// drop below 3 (65 at lod 5 and 9, 257 at lod 7, 4 at lod 1) and never exceed 257 (1000 at lod 0);
// 0 gives 3.
TEST(TerrainTile, ResolutionPerLevelOfDetail) {
    const struct {
        std::uint32_t resolution, lod, expected;
    } cases[] = {{65, 0, 65}, {65, 1, 33}, {65, 2, 17}, {65, 5, 3},   {65, 9, 3},
                 {0, 0, 3},   {1000, 0, 257}, {257, 7, 3}, {257, 6, 5}, {4, 1, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(TerrainGenerator::tileResolution(c.resolution, c.lod), c.expected)
            << c.resolution << " lod " << c.lod;
}

// A tile of resolution n has n × n grid vertices plus 4n skirt vertices, and 6(n − 1)² grid
// indices plus 24(n − 1) skirt indices; for n = 3 that is 9 + 12 vertices and 24 + 48 indices.
// Tiles past the tile count give an empty mesh, tile counts of 0 act as 1, and a resolution of 999
// is capped at 257.
TEST(TerrainTile, VertexAndIndexCounts) {
    const struct {
        std::uint16_t tilesX, tilesZ, tileX, tileZ;
        std::uint32_t componentResolution, resolution;
        std::size_t vertices, indices;
    } cases[] = {
        {1, 1, 0, 0, 65, 3, 9 + 12, 24 + 48},
        {1, 1, 0, 0, 5, 0, 25 + 20, 96 + 96},         // 0 takes the component's resolution
        {1, 1, 0, 0, 65, 1, 9 + 12, 24 + 48},         // clamped up to 3
        {1, 1, 0, 0, 65, 999, 257 * 257 + 4 * 257, 6 * 256 * 256 + 24 * 256},
        {1, 1, 1, 0, 65, 3, 0, 0},                    // outside the terrain
        {1, 1, 0, 1, 65, 3, 0, 0},
        {0, 0, 0, 0, 65, 3, 21, 72},                  // counts of 0 are taken as 1
        {0, 0, 1, 0, 65, 3, 0, 0},
        {4, 2, 3, 1, 65, 3, 21, 72},
    };
    for (const auto& c : cases) {
        TerrainComponent t;
        t.tilesX = c.tilesX;
        t.tilesZ = c.tilesZ;
        t.resolution = c.componentResolution;
        MeshData mesh;
        mesh.vertices.resize(5);  // whatever was there is replaced
        TerrainGenerator::buildTileMesh(mesh, t, c.tileX, c.tileZ, c.resolution);
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.tileX << "," << c.tileZ << " res " << c.resolution;
        EXPECT_EQ(mesh.indices.size(), c.indices) << c.tileX << "," << c.tileZ << " res " << c.resolution;
        // Every index, skirt indices included, must point at an existing vertex.
        for (std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertices.size());
    }
}

// Two 32 by 32 tiles cover a 64 by 32 terrain centred on the origin. Vertex k sits at row k / n
// along z and column k % n along x, so index n × n − 1 is the far corner.
TEST(TerrainTile, GridLayoutUvAndSharedBorders) {
    TerrainComponent t;
    t.tilesX = 2;
    t.tilesZ = 1;
    t.sizeX = 64.0f;
    t.sizeZ = 32.0f;
    MeshData left, right;
    const std::uint32_t n = 9;
    TerrainGenerator::buildTileMesh(left, t, 0, 0, n);
    TerrainGenerator::buildTileMesh(right, t, 1, 0, n);

    // Tile 1 spans x 0..32 and z -16..16; uv runs over the whole terrain.
    EXPECT_EQ(right.vertices[0].position.x, 0.0f);
    EXPECT_EQ(right.vertices[0].position.z, -16.0f);
    EXPECT_EQ(right.vertices[n * n - 1].position.x, 32.0f);
    EXPECT_EQ(right.vertices[n * n - 1].position.z, 16.0f);
    // The uv spans the whole terrain, not the tile: tile 1 starts at u 0.5 because x 0 lies
    // halfway across 64.
    EXPECT_EQ(right.vertices[0].uv, glm::vec2(0.5f, 0.0f));
    EXPECT_EQ(right.vertices[n * n - 1].uv, glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(left.vertices[0].uv, glm::vec2(0.0f, 0.0f));

    // The last column of the left tile and the first of the right one meet.
    for (std::uint32_t j = 0; j < n; ++j) {
        const Vertex& a = left.vertices[j * n + n - 1];
        const Vertex& b = right.vertices[j * n];
        EXPECT_EQ(a.position, b.position) << j;
        EXPECT_EQ(a.normal, b.normal) << j;
    }
    // Every terrain vertex is bound to joint 0 with full weight.
    for (const Vertex& v : right.vertices) {
        EXPECT_EQ(v.joints, glm::uvec4(0));
        EXPECT_EQ(v.weights, glm::vec4(1, 0, 0, 0));
    }
}

// At resolution 33 the first 6 × 32 × 32 indices form the top grid; the skirts follow and are left
// out. A positive y on cross(b − a, c − a) means each grid triangle winds counter-clockwise seen
// from above, checked on hills plus raise, lower and flatten stamps across three seeds.
TEST(TerrainTile, TopGridTrianglesFaceUp) {
    for (std::uint32_t seed : {1u, 99u, 12345u}) {
        TerrainComponent t;
        t.seed = seed;
        t.heightAmplitude = 12.0f;
        t.stamps = {stamp(0, 0, 0, 8, 5), stamp(1, 10, -4, 5, 3), stamp(2, -12, 9, 6, 1, -4.0f)};
        MeshData mesh;
        TerrainGenerator::buildTileMesh(mesh, t, 0, 0, 33);
        const std::size_t gridIndices = 6u * 32 * 32;
        for (std::size_t k = 0; k < gridIndices; k += 3) {
            const glm::vec3 a = mesh.vertices[mesh.indices[k]].position;
            const glm::vec3 b = mesh.vertices[mesh.indices[k + 1]].position;
            const glm::vec3 c = mesh.vertices[mesh.indices[k + 2]].position;
            ASSERT_GT(glm::cross(b - a, c - a).y, 0.0f) << "seed " << seed << " triangle " << k / 3;
        }
        // Only the first 33 × 33 vertices are the grid; their normals must point upward and have
        // unit length.
        for (std::size_t i = 0; i < 33u * 33u; ++i) {
            ASSERT_GT(mesh.vertices[i].normal.y, 0.0f);
            ASSERT_NEAR(glm::length(mesh.vertices[i].normal), 1.0f, 1e-5f);
        }
    }
}

TEST(TerrainTile, VerticesSampleTheHeightFunctionExactly) {
    // Tiles consider only the stamps near each row; every vertex must still
    // carry exactly the height and normal of the full height function.
    TerrainComponent t;
    t.tilesX = 3;
    t.tilesZ = 2;
    // 300 stamps scattered within ±34 of the origin, cycling through modes 0, 1 and 2. Every
    // seventeenth has radius 0 to hit the radius floor; the rest have radius 0.5 to 8.5.
    for (int k = 0; k < 300; ++k) {
        const float a = static_cast<float>(k);
        t.stamps.push_back(stamp(static_cast<std::uint8_t>(k % 3), std::sin(a) * 34.0f, std::cos(a * 1.3f) * 34.0f,
                                 k % 17 == 0 ? 0.0f : 0.5f + static_cast<float>(k % 9), 0.3f, 1.5f));
    }
    MeshData mesh;
    for (std::uint16_t tz = 0; tz < 2; ++tz) {
        for (std::uint16_t tx = 0; tx < 3; ++tx) {
            // The middle column uses 57 samples and the outer ones 21, so two spacings are
            // checked. For n = 21, dx = 21.33 / 20 ≈ 1.07 and dz = 32 / 20 = 1.6.
            const std::uint32_t n = tx == 1 ? 57 : 21;
            // The same mesh object is rebuilt for each tile; buildTileMesh replaces its contents.
            TerrainGenerator::buildTileMesh(mesh, t, tx, tz, n);
            const float last = static_cast<float>(n - 1);
            const float dx = (64.0f / 3.0f) / last, dz = 32.0f / last;  // dz is the larger spacing
            for (std::uint32_t k = 0; k < n * n; ++k) {
                const Vertex& v = mesh.vertices[k];
                const float x = v.position.x, z = v.position.z;
                // The comparison is exact, so each vertex must hold the very float heightAt
                // returns, whichever stamps the tile considered.
                ASSERT_EQ(v.position.y, TerrainGenerator::heightAt(x, z, t)) << tx << "," << tz << " #" << k;
                // The expected normal is a central difference over one grid spacing each way, with
                // 2·dz as its y part, then normalised. ASSERT_EQ requires the generator to use
                // this same formula and order of operations.
                const glm::vec3 expected = glm::normalize(glm::vec3(
                    TerrainGenerator::heightAt(x - dx, z, t) - TerrainGenerator::heightAt(x + dx, z, t), 2.0f * dz,
                    TerrainGenerator::heightAt(x, z - dz, t) - TerrainGenerator::heightAt(x, z + dz, t)));
                ASSERT_EQ(v.normal, expected) << tx << "," << tz << " #" << k;
            }
        }
    }
}

TEST(TerrainTile, FlatTerrainAndSkirts) {
    TerrainComponent t = flatTerrain();
    MeshData mesh;
    const std::uint32_t n = 5;
    TerrainGenerator::buildTileMesh(mesh, t, 0, 0, n);
    // With amplitude 0 and no stamps, every grid vertex sits at height 0 with a straight-up
    // normal.
    for (std::size_t i = 0; i < n * n; ++i) {
        EXPECT_EQ(mesh.vertices[i].position.y, 0.0f);
        EXPECT_EQ(mesh.vertices[i].normal, glm::vec3(0, 1, 0));
    }
    // Amplitude 0: the skirt depth is its floor of 0.5. Borders in order: first
    // row, last row, first column, last column; each copy keeps normal and uv.
    const std::uint32_t borders[4][2] = {{0, 1}, {(n - 1) * n, 1}, {0, n}, {n - 1, n}};
    for (std::uint32_t b = 0; b < 4; ++b) {
        for (std::uint32_t k = 0; k < n; ++k) {
            const Vertex& top = mesh.vertices[borders[b][0] + k * borders[b][1]];
            const Vertex& skirt = mesh.vertices[n * n + b * n + k];
            EXPECT_EQ(skirt.position, top.position - glm::vec3(0, 0.5f, 0)) << b << "/" << k;
            EXPECT_EQ(skirt.normal, top.normal);
            EXPECT_EQ(skirt.uv, top.uv);
        }
    }
    // The first skirt quad joins the first two vertices of the first row.
    const std::size_t s = 6u * (n - 1) * (n - 1);
    const std::vector<std::uint32_t> firstQuad(mesh.indices.begin() + s, mesh.indices.begin() + s + 6);
    // Two triangles join grid vertices 0 and 1 with their skirt copies 26 and 25.
    EXPECT_EQ(firstQuad, (std::vector<std::uint32_t>{0, 1, n * n + 1, 0, n * n + 1, n * n}));

    // The depth follows the amplitude once it is large enough.
    t.heightAmplitude = -10.0f;
    TerrainGenerator::buildTileMesh(mesh, t, 0, 0, n);
    EXPECT_NEAR(mesh.vertices[n * n].position.y, mesh.vertices[0].position.y - 3.5f, 1e-5f);
}

// A raise stamp of radius 6 and strength 3 at the centre of a 16 by 16 flat terrain.
TEST(TerrainTile, NormalsLeanAwayFromAHill) {
    TerrainComponent t = flatTerrain();
    t.sizeX = t.sizeZ = 16.0f;
    t.stamps = {stamp(0, 0, 0, 6, 3)};
    MeshData mesh;
    const std::uint32_t n = 17;  // one metre spacing, centre at (8, 8)
    TerrainGenerator::buildTileMesh(mesh, t, 0, 0, n);
    // Column 11 of row 8 lies 3 m east of the peak (x = 3, z = 0); row 11 of column 8 lies 3 m
    // north.
    const Vertex& east = mesh.vertices[8 * n + 11];
    const Vertex& north = mesh.vertices[11 * n + 8];
    const Vertex& centre = mesh.vertices[8 * n + 8];
    // The peak reads the full strength because the falloff is 1 at distance 0.
    EXPECT_EQ(centre.position.y, 3.0f);
    // Normals tilt away from the peak on its slopes and stay level across its axis of symmetry.
    EXPECT_GT(east.normal.x, 0.1f);
    EXPECT_NEAR(east.normal.z, 0.0f, 1e-6f);
    EXPECT_GT(north.normal.z, 0.1f);
    EXPECT_NEAR(centre.normal.x, 0.0f, 1e-6f);
}

TEST(TerrainExport, ResolutionThreeFile) {
    test::TempDir dir;
    TerrainComponent t;
    t.resolution = 3;
    const auto path = dir / "generated/deeper/terrain_7.obj";  // missing folders are made
    TerrainGenerator::exportObj(t, path);
    const std::vector<std::string> text = lines(test::readFile(path));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], "# Halvek Engine generated terrain");
    std::size_t v = 0, vt = 0, vn = 0, f = 0;
    std::vector<std::string> faces;
    for (const std::string& l : text) {
        if (l.rfind("v ", 0) == 0) ++v;
        if (l.rfind("vt ", 0) == 0) ++vt;
        if (l.rfind("vn ", 0) == 0) ++vn;
        if (l.rfind("f ", 0) == 0) {
            ++f;
            faces.push_back(l);
        }
    }
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(vt, 9u);
    EXPECT_EQ(vn, 9u);
    // 8 faces = 2 × (3 − 1)², so the export carries no skirt triangles.
    EXPECT_EQ(f, 8u);
    // OBJ indices are 1-based, with the same number for position, uv and normal. Each quad is
    // split along the diagonal from its first corner to the opposite one: first 1, 5, 2, then 1,
    // 4, 5.
    EXPECT_EQ(faces[0], "f 1/1/1 5/5/5 2/2/2");
    EXPECT_EQ(faces[1], "f 1/1/1 4/4/4 5/5/5");
    // Corners of a 64 x 64 terrain, six significant digits.
    std::ostringstream firstVertex;
    // Built with the same ostream defaults as the file, so the height prints with six significant
    // digits on both sides.
    firstVertex << "v -32 " << TerrainGenerator::heightAt(-32.0f, -32.0f, t) << " -32";
    EXPECT_EQ(text[1], firstVertex.str());
    EXPECT_EQ(text[10], "vt 0 0");
    // At resolution 3 the second sample lies halfway across, so u is 0.5.
    EXPECT_EQ(text[11], "vt 0.5 0");
    EXPECT_EQ(text[18], "vt 1 1");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(TerrainExport, FlatTerrainNormalsPointUp) {
    test::TempDir dir;
    TerrainComponent t = flatTerrain();
    // Resolution 4 gives 4 × 4 = 16 vertices, hence 16 normal lines.
    t.resolution = 4;
    TerrainGenerator::exportObj(t, dir / "flat.obj");
    // Zero heights may come out as -0, so the numbers are compared, not the text.
    int normals = 0;
    for (const std::string& l : lines(test::readFile(dir / "flat.obj"))) {
        if (l.rfind("vn ", 0) != 0) continue;
        std::istringstream in(l.substr(3));
        // Starting at −9 makes a line with missing numbers fail rather than pass by chance.
        glm::vec3 n(-9.0f);
        in >> n.x >> n.y >> n.z;
        // In float comparison −0 equals 0, so a signed zero passes.
        EXPECT_EQ(n, glm::vec3(0, 1, 0)) << l;
        ++normals;
    }
    EXPECT_EQ(normals, 16);
}

// The same file is read two ways. Assimp, merging identical vertices, yields n² vertices and 2(n −
// 1)² triangles, which shows that faces share their corners by index.
TEST(TerrainExport, ReadsBackThroughAssimpAndOurObjReader) {
    test::TempDir dir;
    TerrainComponent t;
    t.resolution = 17;
    t.stamps = {stamp(0, 4, 4, 10, 3)};
    const auto path = dir / "terrain.obj";
    TerrainGenerator::exportObj(t, path);
    const std::size_t n = 17;

    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path.string(), aiProcess_JoinIdenticalVertices);
    ASSERT_NE(scene, nullptr) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumMeshes, 1u);
    EXPECT_EQ(scene->mMeshes[0]->mNumVertices, n * n);
    EXPECT_EQ(scene->mMeshes[0]->mNumFaces, 2 * (n - 1) * (n - 1));

    // Our reader gives every corner a vertex of its own: N^2 distinct positions.
    const MeshAsset mesh = MeshImporter::load(path);
    // Six indices per quad over 16 × 16 quads.
    EXPECT_EQ(mesh.indices.size(), 6 * (n - 1) * (n - 1));
    std::set<std::tuple<float, float, float>> distinct;
    for (const Vertex& v : mesh.vertices) distinct.emplace(v.position.x, v.position.y, v.position.z);
    EXPECT_EQ(distinct.size(), n * n);
    // The default terrain spans −32 to 32 on x and z.
    EXPECT_EQ(mesh.boundsMin.x, -32.0f);
    EXPECT_EQ(mesh.boundsMax.z, 32.0f);
    // Winding and normals survive the round trip: every triangle still faces up.
    for (std::size_t k = 0; k < mesh.indices.size(); k += 3) {
        const glm::vec3 a = mesh.vertices[mesh.indices[k]].position;
        const glm::vec3 b = mesh.vertices[mesh.indices[k + 1]].position;
        const glm::vec3 c = mesh.vertices[mesh.indices[k + 2]].position;
        ASSERT_GT(glm::cross(b - a, c - a).y, 0.0f) << k / 3;
        ASSERT_GT(mesh.vertices[mesh.indices[k]].normal.y, 0.0f);
    }
}

// Three failures: a path the system refuses, a directory in the file's place, and a regular file
// where a parent folder must go.
TEST(TerrainExport, FailureToCreateIsReported) {
    TerrainComponent t;
    // Nobody, not even root, can create a file there.
    try {
        TerrainGenerator::exportObj(t, "/proc/halvek_terrain.obj");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message names the path as it was given.
        EXPECT_STREQ(e.what(), "Cannot create terrain asset: /proc/halvek_terrain.obj");
    }

    test::TempDir dir;
    // A folder where the file should go cannot be created as the file either.
    std::filesystem::create_directories(dir / "taken.obj/inner");
    try {
        TerrainGenerator::exportObj(t, dir / "taken.obj");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create terrain asset: " + (dir / "taken.obj").string());
    }
    // The existing directory and its contents are left alone, and nothing else is created beside
    // it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.obj/inner"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    test::writeFile(dir / "file", "x");
    // A regular file standing in place of a parent folder ends in a
    // std::filesystem::filesystem_error.
    EXPECT_THROW(TerrainGenerator::exportObj(t, dir / "file/sub/terrain.obj"), std::filesystem::filesystem_error);
}

TEST(TerrainExport, FailedWriteIsReportedAndKeepsTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "terrain.obj";
    test::writeFile(path, "previous export\n");
    TerrainComponent t;
    t.resolution = 129;  // several megabytes of text

    // Files may grow to 64 KiB only: the write runs out of room part way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with the signal
    // ignored, the write fails with an error instead. The old handler is kept for restoring.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        TerrainGenerator::exportObj(t, path);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // The limit and handler are restored before any check, so the reads below are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // A failed write has its own message, distinct from the create failure.
    EXPECT_EQ(message, "Cannot write terrain asset: " + path.string());
    // The previous file survives whole, and the directory holds only it, so nothing partial is
    // left.
    EXPECT_EQ(test::readFile(path), "previous export\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A terrain of 20 by 10, so its local footprint runs from −10 to 10 on x and −5 to 5 on z before
// scaling.
Entity terrainEntity(glm::vec3 position, glm::vec3 scale, float amplitude) {
    Entity e;
    e.transform.position = position;
    e.transform.scale = scale;
    e.terrain.emplace();
    e.terrain->sizeX = 20.0f;
    e.terrain->sizeZ = 10.0f;
    e.terrain->heightAmplitude = amplitude;
    return e;
}

TEST(TerrainQuery, HeightOfOneEntity) {
    const Entity plain = terrainEntity({0, 0, 0}, {1, 1, 1}, 2.0f);
    const Entity moved = terrainEntity({10, 2, -5}, {2, 3, 0.5f}, 2.0f);
    Entity zeroScale = terrainEntity({0, 1, 0}, {0, 1, 0.00005f}, 2.0f);
    Entity rotated = terrainEntity({0, 0, 0}, {1, 1, 1}, 2.0f);
    rotated.transform.rotationDegrees = {0, 90, 0};
    Entity bare;
    const TerrainComponent& tc = *plain.terrain;
    // All entities share the same terrain settings, so expected heights come from sampling that
    // one component at local coordinates.
    auto local = [&](float x, float z) { return TerrainGenerator::sampleHeight(tc, x, z); };

    const struct {
        const char* what;
        const Entity* entity;
        float x, z;
        std::optional<float> expected;
    } cases[] = {
        {"no terrain", &bare, 0, 0, std::nullopt},
        {"centre", &plain, 0, 0, local(0, 0)},
        {"on the x edge", &plain, 10, 0, local(10, 0)},
        {"on the corner", &plain, -10, -5, local(-10, -5)},
        {"past the x edge", &plain, 10.001f, 0, std::nullopt},
        {"past the z edge", &plain, 0, 5.001f, std::nullopt},
        {"moved and scaled", &moved, 14, -4, local(2, 2) * 3 + 2},
        {"scaled x doubles the reach", &moved, 29, -5, local(9.5f, 0) * 3 + 2},
        {"scaled z halves the reach", &moved, 10, -2, std::nullopt},
        {"scale near 0 counts as 1", &zeroScale, 3, 4, local(3, 4) + 1},
        {"rotation is ignored", &rotated, 9, 1, local(9, 1)},
    };
    // moved sits at (10, 2, −5) with scale (2, 3, 0.5), so point (14, −4) maps to local ((14 − 10)
    // / 2, (−4 + 5) / 0.5) = (2, 2), and the height is local × 3 + 2. Its x reach is 10 ± 20, so
    // 29 maps to 9.5. Its z reach is −5 ± 2.5, so z −2 maps to 6 and misses. Edges are inclusive.
    for (const auto& c : cases) {
        const std::optional<float> h = terrainHeightAt(*c.entity, c.x, c.z);
        // Presence must match before the value is read.
        ASSERT_EQ(h.has_value(), c.expected.has_value()) << c.what;
        if (h) {
            EXPECT_NEAR(*h, *c.expected, 1e-5f) << c.what;
        }
    }
}

// Two flat terrains: low at height 0 around the origin, and high at height 3 spanning x −5 to 15.
// Where both cover a point, the higher one wins.
TEST(TerrainQuery, HighestTerrainOfTheScene) {
    Scene scene("s");
    scene.createEntity("no terrain");
    const std::uint64_t lowId = scene.createEntity("low").id;
    const std::uint64_t highId = scene.createEntity("high").id;
    Entity& low = *scene.findEntity(lowId);
    const Entity lowShape = terrainEntity({0, 0, 0}, {1, 1, 1}, 0.0f);
    // Only the helper's transform and terrain are copied, so the ids from createEntity stay.
    low.transform = lowShape.transform;
    low.terrain = lowShape.terrain;
    Entity& high = *scene.findEntity(highId);
    const Entity highShape = terrainEntity({5, 3, 0}, {1, 1, 1}, 0.0f);
    high.transform = highShape.transform;
    high.terrain = highShape.terrain;
    high.enabled = false;  // disabled terrains count too

    const struct {
        float x, z;
        std::optional<float> expected;
    } cases[] = {{0, 0, 3.0f}, {-8, 0, 0.0f}, {14, 0, 3.0f}, {16, 0, std::nullopt}, {0, 6, std::nullopt}};
    // (0, 0) lies on both and gives 3; (−8, 0) lies only on low and (14, 0) only on high. x 16 is
    // past high's edge, and z 6 is past both.
    for (const auto& c : cases) {
        const std::optional<float> h = sampleTerrainHeight(scene, c.x, c.z);
        ASSERT_EQ(h.has_value(), c.expected.has_value()) << c.x << "," << c.z;
        if (h) {
            // Exact equality holds because flat terrains give exact heights.
            EXPECT_EQ(*h, *c.expected) << c.x << "," << c.z;
        }
    }
    // A scene without entities gives no height.
    EXPECT_FALSE(sampleTerrainHeight(Scene("empty"), 0, 0));
}

} // namespace
} // namespace halvek
