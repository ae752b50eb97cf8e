// Clustered light grid: 16 x 9 screen tiles by 24 slices linear in camera
// distance, at most 64 lights per cluster.
#include "render/prepare/ClusteredLightGrid.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace halvek {

namespace {

// trunc(v) clamped to [0, count - 1]; NaN lands on 0.
std::uint32_t clampedCell(float v, std::uint32_t count) {
    // The test is written as !(v > 0), so both NaN and negative values go to cell 0.
    if (!(v > 0.0f)) return 0;
    // Values at or past the last cell, infinity included, go to count - 1.
    if (v >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::uint32_t>(v);
}

} // namespace

ClusteredLightGrid buildClusteredLightGrid(const RenderFrame& frame) {
    using Grid = ClusteredLightGrid;
    Grid grid;
    const std::size_t clusterCount = static_cast<std::size_t>(Grid::kTilesX) * Grid::kTilesY * Grid::kSlices;
    grid.clusters.resize(clusterCount);

    const glm::mat4& m = frame.viewProjection;
    // The larger of the two projection scales turns a world radius at clip w into an NDC radius,
    // erring wide.
    const float projScale = std::max(std::fabs(m[0][0]), std::fabs(m[1][1]));
    const float range = std::max(1.0f, frame.clusterRange);
    // Lights beyond kMaxLights are never placed.
    const std::size_t lightCount = std::min(frame.lights.size(), Grid::kMaxLights);
    std::size_t fullClusters = 0;

    for (std::size_t li = 0; li < lightCount; ++li) {
        // Once every cluster is full no later light can land anywhere.
        if (fullClusters == clusterCount) break;
        const FrameLight& light = frame.lights[li];
        const glm::vec4 clip = m * glm::vec4(light.position, 1.0f);
        if (!(clip.w > 0.001f)) continue;  // behind or at the camera

        const float ndcX = clip.x / clip.w;
        const float ndcY = clip.y / clip.w;
        // A radius of 5 at clip w 20 with projScale 1 gives r = 0.25 in NDC. The 0.02 floor keeps
        // a distant light spanning a little of the screen.
        const float r = std::max(0.02f, projScale * light.radius / std::fabs(clip.w));
        // NDC [-1, 1] maps to tile coordinates [0, kTilesX]: an ndcX of 0 lands in tile 8 of 16.
        const std::uint32_t x0 = clampedCell(((ndcX - r) * 0.5f + 0.5f) * Grid::kTilesX, Grid::kTilesX);
        const std::uint32_t x1 = clampedCell(((ndcX + r) * 0.5f + 0.5f) * Grid::kTilesX, Grid::kTilesX);
        const std::uint32_t y0 = clampedCell(((ndcY - r) * 0.5f + 0.5f) * Grid::kTilesY, Grid::kTilesY);
        const std::uint32_t y1 = clampedCell(((ndcY + r) * 0.5f + 0.5f) * Grid::kTilesY, Grid::kTilesY);

        const float d = std::max(glm::distance(frame.cameraPosition, light.position), 0.0f);
        // Slices are linear in distance over range. With range 200 and 24 slices, a light 50 away
        // with radius 10 covers distances 40 to 60, which is slices 4 to 7.
        const std::uint32_t s0 = clampedCell(std::max(d - light.radius, 0.0f) / range * Grid::kSlices, Grid::kSlices);
        // The far end is capped at range, so a light beyond range lands in the last slice instead
        // of being dropped.
        const std::uint32_t s1 = clampedCell(std::min(d + light.radius, range) / range * Grid::kSlices, Grid::kSlices);

        const auto index = static_cast<std::uint16_t>(li);
        for (std::uint32_t s = s0; s <= s1; ++s) {
            for (std::uint32_t y = y0; y <= y1; ++y) {
                for (std::uint32_t x = x0; x <= x1; ++x) {
                    auto& list = grid.clusters[Grid::clusterIndex(x, y, s)];
                    // A full cluster takes no more lights. fullClusters counts each cluster once,
                    // at the moment it reaches the cap.
                    if (list.size() >= Grid::kMaxLightsPerCluster) continue;
                    list.push_back(index);
                    if (list.size() == Grid::kMaxLightsPerCluster) ++fullClusters;
                }
            }
        }
    }
    return grid;
}

} // namespace halvek
