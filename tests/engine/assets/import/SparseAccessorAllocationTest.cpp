// A sparse accessor is decoded once per import, however many primitives draw
// from it: the allocations of an import follow the accessor's entries plus the
// primitives, not their product.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ImportTestSupport.h"
#include "engine/assets/import/MeshImporter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

TEST(SparseAccessorAllocation, DecodedOncePerImport) {
    constexpr int kEntries = 2000;
    constexpr int kPrimitives = 300;
    test::GltfBuilder b;
    const int position = b.accessor(b.view(test::bytesOf<float>({0, 0, 0, 1, 0, 0, 0, 1, 0})), 5126, 3, "VEC3");
    std::string indices, values;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        indices += test::bytesOf<std::uint32_t>({i});
        values += test::bytesOf<float>({0, 0, 1});
    }
    const int indexView = b.view(indices);
    const int valueView = b.view(values);
    const int normal = b.accessor(-1, 5126, kEntries, "VEC3", 0,
                                  "\"sparse\":{\"count\":" + std::to_string(kEntries) +
                                      ",\"indices\":{\"bufferView\":" + std::to_string(indexView) +
                                      ",\"componentType\":5125},\"values\":{\"bufferView\":" +
                                      std::to_string(valueView) + "}}");
    std::string primitives;
    for (int p = 0; p < kPrimitives; ++p)
        primitives += std::string(p ? "," : "") + "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                      ",\"NORMAL\":" + std::to_string(normal) + "}}";
    test::TempDir dir;
    test::writeFile(dir / "m.gltf", b.json("\"meshes\":[{\"primitives\":[" + primitives + "]}]"));

    test::beginCountingAllocations();
    const MeshAsset mesh = MeshImporter::load(dir / "m.gltf");
    const long allocations = test::endCountingAllocations();
    ASSERT_EQ(mesh.vertices.size(), 3u * kPrimitives);
    EXPECT_EQ(mesh.vertices[0].normal.z, 1.0f);
    // Parsing the document takes a few dozen allocations per primitive; one
    // decode per primitive would add kEntries each.
    EXPECT_LT(allocations, 100 * kPrimitives + 10 * kEntries);
}

} // namespace
} // namespace halvek
