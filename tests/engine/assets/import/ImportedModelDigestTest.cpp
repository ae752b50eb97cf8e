// The project's models and the exported fixtures import to exactly the same
// vertices, indices, materials and bones as when their digests were taken:
// the guards every reader holds a file to must not change what a sound model
// becomes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/assets/import/MeshImporter.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

// Hashes bytes in the FNV-1a manner: each byte is xored into the state, which is then multiplied
// by the fixed prime, starting from the fixed basis.
struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    // Hashes the value's raw bytes, so a digest depends on how the value is laid out in memory.
    template <typename T>
    void value(const T& v) {
        add(&v, sizeof(T));
    }
    // The length goes in before the characters, so the names "ab","c" and "a","bc" hash
    // differently.
    void text(const std::string& s) {
        value(s.size());
        add(s.data(), s.size());
    }
};

// Each list is preceded by its size, so moving an element from one list into the next still
// changes the digest.
std::uint64_t digestOf(const MeshAsset& mesh) {
    Fnv f;
    f.value(mesh.vertices.size());
    for (const Vertex& v : mesh.vertices) {
        f.value(v.position);
        f.value(v.normal);
        f.value(v.uv);
        f.value(v.joints);
        f.value(v.weights);
    }
    f.value(mesh.indices.size());
    f.add(mesh.indices.data(), mesh.indices.size() * sizeof(std::uint32_t));
    f.value(mesh.triangleMaterials.size());
    f.add(mesh.triangleMaterials.data(), mesh.triangleMaterials.size() * sizeof(std::uint32_t));
    f.value(mesh.materialNames.size());
    for (const auto& name : mesh.materialNames) f.text(name);
    f.value(mesh.bones.size());
    for (const Bone& b : mesh.bones) {
        f.text(b.name);
        f.value(b.parent);
        f.value(b.localBind);
        f.value(b.inverseBind);
    }
    f.value(mesh.boundsMin);
    f.value(mesh.boundsMax);
    return f.h;
}

struct ModelDigest {
    const char* path; // below the source folder
    std::uint64_t digest;
};

// Expected digests for paths below the source folder. Any change in what a reader produces for one
// of these files fails the test.
constexpr ModelDigest kModels[] = {
    {"assets/models/crate.obj", 0x5f3cfc87df6c22daull},
    {"assets/models/rock.obj", 0xf83fec725f570175ull},
    {"assets/models/crate.glb", 0x0c40c2c21dd7971eull},
    {"assets/models/tree.gltf", 0xeb71099aeaaee61cull},
    {"tests/engine/assets/import/fixtures/rigged.gltf", 0xec080950683dc018ull},
    {"tests/engine/assets/import/fixtures/rigged.glb", 0x0c06d3f6146784b8ull},
    {"tests/engine/assets/import/fixtures/two_skins.gltf", 0xa7decf0d5328313cull},
    {"tests/engine/assets/import/fixtures/rigged.fbx", 0x1a3992b67ae415fcull},
    {"tests/engine/assets/import/fixtures/blender_rig.fbx", 0x684a96a4a8583d25ull},
};

TEST(ImportedModelDigest, ModelsImportUnchanged) {
    for (const ModelDigest& model : kModels) {
        SCOPED_TRACE(model.path);
        const MeshAsset mesh = MeshImporter::load(std::string(halvek::test::sourceDir()) + "/" + model.path);
        // The actual digest is printed in hex with the failure, so it can be compared against the
        // table.
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(digestOf(mesh)));
        EXPECT_EQ(digestOf(mesh), model.digest) << hex;
    }
}

} // namespace
} // namespace halvek
