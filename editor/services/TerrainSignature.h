// The signature of the terrain settings that shape the ground, stored with
// every streamed tile mesh: a tile whose signature no longer matches is
// rebuilt. Lives only in memory for the current run.
#pragma once

#include "engine/scene/Components.h"

#include <cstdint>

namespace halvek {

// Hashes tilesX, tilesZ, resolution, seed, sizeX, sizeZ, heightAmplitude,
// frequency and every stamp (mode, x, z, radius, strength, targetHeight) in
// order. Source path, tile size, stream radius and resident-tile limit do not
// take part. -0.0 and +0.0 hash alike.
std::uint64_t terrainSignature(const TerrainComponent& terrain);

} // namespace halvek
