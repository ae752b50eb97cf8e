// Terrain heights by world position over one entity or a whole scene.
#include "engine/sim/TerrainQuery.h"

#include "engine/sim/TerrainGenerator.h"

#include <cmath>

namespace halvek {

std::optional<float> terrainHeightAt(const Entity& entity, float x, float z) {
    if (!entity.terrain) return std::nullopt;
    const TerrainComponent& terrain = *entity.terrain;
    const Transform& t = entity.transform;
    // A scale of magnitude 0.0001 or less becomes 1 so the division below stays finite; a negative
    // scale keeps its sign and mirrors the lookup.
    const float sx = std::fabs(t.scale.x) <= 0.0001f ? 1.0f : t.scale.x;
    const float sz = std::fabs(t.scale.z) <= 0.0001f ? 1.0f : t.scale.z;
    const float lx = (x - t.position.x) / sx;
    const float lz = (z - t.position.z) / sz;
    // Points on the border still count as inside; only a local offset beyond half the size is
    // rejected.
    if (std::fabs(lx) > terrain.sizeX / 2.0f || std::fabs(lz) > terrain.sizeZ / 2.0f) return std::nullopt;
    return TerrainGenerator::sampleHeight(terrain, lx, lz) * t.scale.y + t.position.y;
}

std::optional<float> sampleTerrainHeight(const Scene& scene, float x, float z) {
    std::optional<float> best;
    for (const Entity& e : scene.entities()) {
        const std::optional<float> h = terrainHeightAt(e, x, z);
        // The strict comparison keeps the earlier entity when heights are equal.
        if (h && (!best || *h > *best)) best = h;
    }
    return best;
}

} // namespace halvek
