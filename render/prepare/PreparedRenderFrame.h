// The result of frame preparation: the visible frame, every candidate item,
// the instanced batches and the clustered light grid.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>

#include "render/api/DrawItem.h"
#include "render/api/RenderFrame.h"

namespace halvek {

// One draw call's worth of items sharing the first item's look.
struct RenderBatch {
    DrawItem item;
    std::vector<glm::mat4> transforms;
    std::vector<std::uint32_t> instanceIds;  // 1-based ids into allItems
};

// Light indices per screen tile and distance slice. All sizes 0 means the
// frame asked for no clusters.
struct ClusteredLightGrid {
    static constexpr std::uint32_t kTilesX = 16;
    static constexpr std::uint32_t kTilesY = 9;
    static constexpr std::uint32_t kSlices = 24;
    static constexpr std::size_t kMaxLightsPerCluster = 64;
    static constexpr std::size_t kMaxLights = 65535;

    std::uint32_t tilesX = kTilesX;
    std::uint32_t tilesY = kTilesY;
    std::uint32_t slices = kSlices;
    std::vector<std::vector<std::uint16_t>> clusters;

    static std::size_t clusterIndex(std::uint32_t tileX, std::uint32_t tileY, std::uint32_t slice) {
        return (static_cast<std::size_t>(slice) * kTilesY + tileY) * kTilesX + tileX;
    }
};

struct PreparedRenderFrame {
    RenderFrame frame;
    std::vector<DrawItem> allItems;
    std::vector<RenderBatch> batches;
    ClusteredLightGrid lightGrid;
};

} // namespace halvek
