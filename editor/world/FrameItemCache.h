// Mesh draw items of the render frame fill kept from frame to frame, one per
// scene position, each with the inputs it was built from: a frame whose
// entity still has those inputs copies the item instead of building it (no
// model matrix, no asset lookups). The inputs are compared, so an entity that
// changed by any path (panels, gizmo, undo, play mode, a new scene) is built
// again; what the comparison cannot see (the asset cache's handles, the engine
// root) clears every entry. The comparison runs on the job workers; the items
// sit apart from their inputs so the frame copies them in one stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/scene/Transform.h"
#include "render/api/DrawItem.h"

namespace halvek {

struct FrameItemCacheEntry {
    bool valid = false;
    Transform transform;
    std::string meshPath;
    bool selected = false;
    bool hasMaterial = false;
    glm::vec4 baseColor{0.0f};
    float roughness = 0.0f;
    float metallic = 0.0f;
    float emissive = 0.0f;
    std::string texturePath;
};

// A run of consecutive scene positions whose kept items go into the frame:
// its first item is the frame's `firstReused`-th reused one, it lands at
// frame slot `slot` and comes from scene position `position` on.
struct KeptRun {
    std::size_t firstReused = 0;
    std::size_t slot = 0;
    std::size_t position = 0;
};

// A stretch of items built this frame: the one at `firstBuilt` (counting
// built items only) and those after it have `reusedBefore` reused items ahead
// of them in the frame.
struct BuiltStretch {
    std::size_t firstBuilt = 0;
    std::size_t reusedBefore = 0;
};

struct FrameItemCache {
    std::vector<FrameItemCacheEntry> entries;
    std::vector<DrawItem> items;  // beside entries, same positions
    // This frame's verdict per position: 1 when the kept item is copied as it
    // is (the entity draws that one item and nothing else).
    std::vector<std::uint8_t> reusable;
    std::vector<KeptRun> runs;  // this frame's, rebuilt by every fill
    std::vector<BuiltStretch> stretches;  // likewise
    // The length of the last fill's list: the next one makes a list this long
    // on a job worker while it builds.
    std::size_t lastFrameSize = 0;
    // What every entry was built against: the asset cache's generation and
    // the engine root its paths resolved below.
    std::uint64_t assetGeneration = 0;
    std::string engineRoot;
};

} // namespace halvek
