// World-space terrain height queries used by the editor, play mode and picking.
#pragma once

#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"

#include <optional>

namespace halvek {

// The world height of one terrain entity at (x, z), or none when the entity has
// no terrain or the point lies outside it. Position and scale apply, rotation
// does not; a scale of magnitude 0.0001 or less on x or z counts as 1.
std::optional<float> terrainHeightAt(const Entity& entity, float x, float z);

// The highest terrain over all terrain entities (enabled or not) at (x, z); the
// first entity wins ties; none when no terrain covers the point.
std::optional<float> sampleTerrainHeight(const Scene& scene, float x, float z);

} // namespace halvek
