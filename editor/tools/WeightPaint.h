// The weight brush over the viewport (applyWeightPainting is declared with the
// other viewport tools) and the pose key of its cache.
#pragma once

#include <cstdint>

#include "editor/tools/ViewportTools.h"
#include "engine/scene/Components.h"

namespace halvek {

// A hash of the character's bone pose overrides: another pose, other skinned
// positions.
std::uint64_t weightPaintPoseHash(const CharacterComponent& character);

} // namespace halvek
