// One streamed terrain tile of the editor's tile cache, keyed by entity id,
// tile x and tile z joined by ":" ("12:3:7").
#pragma once

#include <cstdint>

namespace halvek {

struct TerrainTileEntry {
    std::uint32_t mesh = 0;           // GPU mesh handle
    float lod = 0.0f;                 // level of detail it was built for (0, 1 or 2)
    std::uint64_t signature = 0;      // terrainSignature of the terrain when built
    std::uint64_t lastUsedFrame = 0;  // streaming frame index of its last use
    std::uint64_t entityId = 0;       // the terrain entity
    std::uint16_t tileX = 0;
    std::uint16_t tileZ = 0;
};

} // namespace halvek
