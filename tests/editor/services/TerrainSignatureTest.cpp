// The terrain tile signature: fixed values, which fields take part, zeros,
// stamp order.
#include "editor/services/TerrainSignature.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace halvek {
namespace {

TEST(TerrainSignature, KnownValues) {
    // Independently computed: the start value mixed with the eight settings
    // (and one default stamp) by FNV-1a-style steps.
    TerrainComponent terrain;
    // The exact 64-bit values are pinned. Any change to the start value, the mixing step or the
    // order in which fields are fed makes these fail.
    EXPECT_EQ(terrainSignature(terrain), 0x0df71bd47b261942ull);
    terrain.stamps.push_back(TerrainStamp{});
    // A stamp left at its defaults still changes the value, so the count of stamps takes part even
    // when their fields match the defaults.
    EXPECT_EQ(terrainSignature(terrain), 0x428e31522e55190aull);
}

TEST(TerrainSignature, FieldsThatShapeTheGroundChangeIt) {
    // Each entry changes one field of a copy of the base. The NaN case shows a NaN frequency
    // hashes differently from the default frequency.
    const std::pair<const char*, std::function<void(TerrainComponent&)>> changes[] = {
        {"tilesX", [](TerrainComponent& t) { t.tilesX = 2; }},
        {"tilesZ", [](TerrainComponent& t) { t.tilesZ = 2; }},
        {"resolution", [](TerrainComponent& t) { t.resolution = 129; }},
        {"seed", [](TerrainComponent& t) { t.seed = 2; }},
        {"sizeX", [](TerrainComponent& t) { t.sizeX = 65.0f; }},
        {"sizeZ", [](TerrainComponent& t) { t.sizeZ = 65.0f; }},
        {"heightAmplitude", [](TerrainComponent& t) { t.heightAmplitude = 6.5f; }},
        {"frequency", [](TerrainComponent& t) { t.frequency = 0.08f; }},
        {"NaN frequency", [](TerrainComponent& t) { t.frequency = std::numeric_limits<float>::quiet_NaN(); }},
        {"stamp mode", [](TerrainComponent& t) { t.stamps[0].mode = 2; }},
        {"stamp x", [](TerrainComponent& t) { t.stamps[0].x = 1.0f; }},
        {"stamp z", [](TerrainComponent& t) { t.stamps[0].z = 1.0f; }},
        {"stamp radius", [](TerrainComponent& t) { t.stamps[0].radius = 3.0f; }},
        {"stamp strength", [](TerrainComponent& t) { t.stamps[0].strength = 0.5f; }},
        {"stamp target height", [](TerrainComponent& t) { t.stamps[0].targetHeight = 1.0f; }},
        {"another stamp", [](TerrainComponent& t) { t.stamps.push_back(TerrainStamp{}); }},
    };
    TerrainComponent base;
    // The base holds one stamp so that the stamps[0] edits below have an element to change.
    base.stamps.push_back(TerrainStamp{});
    const std::uint64_t reference = terrainSignature(base);
    for (const auto& [name, change] : changes) {
        // A fresh copy per case keeps each change from carrying into the next.
        TerrainComponent changed = base;
        change(changed);
        EXPECT_NE(terrainSignature(changed), reference) << name;
    }
}

TEST(TerrainSignature, StreamingSettingsDoNotTakePart) {
    TerrainComponent base;
    // The stamp has non-zero values so that it contributes to both signatures.
    base.stamps.push_back(TerrainStamp{1, 2.0f, 3.0f, 4.0f, 0.5f, 1.0f});
    TerrainComponent changed = base;
    changed.sourcePath = "generated/terrain_4.obj";
    changed.tileSize = 32.0f;
    changed.streamRadius = 9;
    changed.maxResidentTiles = 1024;
    // The source path, tile size, stream radius and resident-tile cap are left out of the
    // signature, so changing only them gives the same value.
    EXPECT_EQ(terrainSignature(changed), terrainSignature(base));
}

TEST(TerrainSignature, BothZerosHashAlike) {
    TerrainComponent plus;
    // Plus and minus zero compare equal as floats but differ in their sign bit. The signature must
    // treat them alike, in the stamp fields and in heightAmplitude.
    plus.stamps.push_back(TerrainStamp{0, 0.0f, 0.0f, 2.5f, 0.35f, 0.0f});
    TerrainComponent minus;
    minus.stamps.push_back(TerrainStamp{0, -0.0f, -0.0f, 2.5f, 0.35f, -0.0f});
    EXPECT_EQ(terrainSignature(plus), terrainSignature(minus));
    plus.heightAmplitude = 0.0f;
    minus.heightAmplitude = -0.0f;
    EXPECT_EQ(terrainSignature(plus), terrainSignature(minus));
}

// Mixing must depend on position, not only on the set of values.
TEST(TerrainSignature, OrderCounts) {
    const TerrainStamp a{0, 1.0f, 2.0f, 3.0f, 0.3f, 0.0f};
    const TerrainStamp b{1, 4.0f, 5.0f, 6.0f, 0.4f, 0.0f};
    TerrainComponent ab;
    ab.stamps = {a, b};
    TerrainComponent ba;
    ba.stamps = {b, a};
    // The same two stamps in swapped order must give different signatures.
    EXPECT_NE(terrainSignature(ab), terrainSignature(ba));

    TerrainComponent wide;
    wide.tilesX = 2;
    wide.tilesZ = 3;
    TerrainComponent deep;
    deep.tilesX = 3;
    deep.tilesZ = 2;
    // Tile counts of 2 by 3 and 3 by 2 must give different signatures.
    EXPECT_NE(terrainSignature(wide), terrainSignature(deep));
}

} // namespace
} // namespace halvek
