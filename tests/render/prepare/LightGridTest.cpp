// Clustered light grid: placement, the per-cluster cap and lights that add
// nothing.
#include <algorithm>

#include <gtest/gtest.h>

#include "render/prepare/ClusteredLightGrid.h"
#include "render/prepare/RenderOptimizer.h"
#include "tests/render/prepare/PrepareFixture.h"

namespace halvek {
namespace {

using testing::cameraFrame;
using testing::lightAt;

// Counts how many times `light` appears across all cluster lists, which is the number of clusters
// it was placed in when no list holds it twice.
std::size_t listedClusters(const ClusteredLightGrid& grid, std::uint16_t light) {
    std::size_t n = 0;
    for (const auto& list : grid.clusters) n += std::count(list.begin(), list.end(), light);
    return n;
}

TEST(ClusteredLightGrid, LightInFrontLandsInItsTileAndSlices) {
    RenderFrame frame = cameraFrame();
    frame.clusterRange = 100.0f;
    frame.lights = {lightAt({0, 0, -50}, 1.0f)};
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    // 16 × 9 tiles × 24 depth slices = 3456 clusters.
    ASSERT_EQ(grid.clusters.size(), 3456u);
    // Centre of the screen: tiles 7..8 x 4; distance 49..51 of 100 -> slices 11..12.
    for (std::uint32_t s = 0; s < 24; ++s) {
        for (std::uint32_t y = 0; y < 9; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                // The screen centre is the shared edge of tiles 7 and 8 of 16 and lies inside row
                // 4 of 9, so a radius-1 light there touches two columns and one row.
                const bool expected = (s == 11 || s == 12) && y == 4 && (x == 7 || x == 8);
                EXPECT_EQ(grid.clusters[ClusteredLightGrid::clusterIndex(x, y, s)].size(), expected ? 1u : 0u)
                    << x << "," << y << "," << s;
            }
        }
    }
}

// Both lights have radius 50, far enough to reach in front of the camera, yet neither is placed:
// one is behind the camera and one is at its position.
TEST(ClusteredLightGrid, LightBehindTheCameraAddsNothing) {
    RenderFrame frame = cameraFrame();
    frame.lights = {lightAt({0, 0, 5}, 50.0f), lightAt({0, 0, 0}, 50.0f)};
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    EXPECT_EQ(listedClusters(grid, 0), 0u);
    EXPECT_EQ(listedClusters(grid, 1), 0u);
}

// The 64 small lights fill the centre cluster to the cap. The larger 65th light (index 64) is
// missing from that full cluster but still listed in clusters the small ones don't reach, and no
// list ever exceeds 64.
TEST(ClusteredLightGrid, SixtyFifthLightIsDroppedOnlyWhereTheClusterIsFull) {
    RenderFrame frame = cameraFrame();
    for (int i = 0; i < 64; ++i) frame.lights.push_back(lightAt({0, 0, -50}, 1.0f));
    frame.lights.push_back(lightAt({0, 0, -50}, 10.0f));
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    const auto& full = grid.clusters[ClusteredLightGrid::clusterIndex(7, 4, 5)];
    ASSERT_EQ(full.size(), 64u);
    EXPECT_EQ(std::count(full.begin(), full.end(), 64), 0);
    EXPECT_GT(listedClusters(grid, 64), 0u);
    for (const auto& list : grid.clusters) EXPECT_LE(list.size(), 64u);
}

TEST(ClusteredLightGrid, OnlyTheFirst65535LightsAreConsidered) {
    RenderFrame frame = cameraFrame();
    // Indices must fit in 16 bits: a 65,536th light is never placed.
    frame.lights.assign(65535, lightAt({0, 0, 5}, 1.0f));
    frame.lights.push_back(lightAt({0, 0, -50}, 1000.0f));
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    for (const auto& list : grid.clusters) EXPECT_TRUE(list.empty());
}

// A one-worker optimizer is enough here: with clusteredLights off, both the pooled and the caller
// path must return the zero-sized, empty grid.
TEST(ClusteredLightGrid, FlagOffGivesTheZeroGrid) {
    RenderOptimizer optimizer(1);
    RenderFrame frame = cameraFrame();
    frame.lights = {lightAt({0, 0, -10}, 5.0f)};
    frame.clusteredLights = false;
    for (bool parallel : {true, false}) {
        frame.parallelPrepare = parallel;
        const PreparedRenderFrame p = optimizer.prepare(frame);
        EXPECT_EQ(p.lightGrid.tilesX, 0u);
        EXPECT_EQ(p.lightGrid.tilesY, 0u);
        EXPECT_EQ(p.lightGrid.slices, 0u);
        EXPECT_TRUE(p.lightGrid.clusters.empty());
    }
}

} // namespace
} // namespace halvek
