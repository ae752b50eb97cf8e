// Mesh draw items of the render frame fill kept from frame to frame, one per
// scene position, each with the inputs it was built from: a frame whose
// entity still has those inputs copies the item instead of building it (no
// model matrix, no asset lookups). The inputs are compared, so an entity that
// changed by any path (panels, gizmo, undo, play mode, a new scene) is built
// again; what the comparison cannot see (the asset cache's handles, the engine
// root) clears every entry. The comparison runs on the job workers, and so
// does the building of the items that changed, once the fill resolved their
// asset handles; the items sit apart from their inputs so the frame copies
// them in one stream.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/assets/import/MeshAsset.h"
#include "engine/scene/Transform.h"
#include "render/api/DrawItem.h"

namespace halvek {

// The paths view the cache's own copies in `FrameItemCache::paths` (an empty
// texture path for none).
struct FrameItemCacheEntry {
    bool valid = false;
    Transform transform;
    std::string_view meshPath;
    bool selected = false;
    bool hasMaterial = false;
    glm::vec4 baseColor{0.0f};
    float roughness = 0.0f;
    float metallic = 0.0f;
    float emissive = 0.0f;
    std::string_view texturePath;
};

// A stretch of consecutive frame slots from one source, starting at frame
// slot `slot`: kept items from scene position `from` on, items already in the
// frame's list from index `from` on (sky, markers, tiles, characters), or
// items built on the job workers from the `from`-th waiting build on.
struct FillSegment {
    enum class Source : std::uint8_t { Kept, Listed, Built };
    Source source = Source::Listed;
    std::size_t slot = 0;
    std::size_t from = 0;
};

// A mesh item whose assets the fill resolved on its own thread and that a job
// worker makes: the entity at scene position `position` with these handles
// and, when its mesh is resident, the imported model for its bounds.
struct WaitingBuild {
    std::size_t position = 0;
    std::uint32_t mesh = 0;
    std::uint32_t texture = 0;
    const MeshAsset* asset = nullptr;
    bool selected = false;
    // The entity's paths among the cache's copies (an empty texture path for none).
    std::string_view meshPath;
    std::string_view texturePath;
};

// One cache line of a kept path's bytes. The job workers read a kept path
// for every entity they check: on lines of its own, nothing written meanwhile
// (a small heap block next to it) makes every core fetch it again.
struct PathLine {
    alignas(64) char bytes[64];
};

struct FrameItemCache {
    std::vector<FrameItemCacheEntry> entries;
    std::vector<DrawItem> items;  // beside entries, same positions
    // One copy of every mesh and texture path an entry holds, made on the
    // fill's thread as it resolves the path: the entries on the job workers
    // only view them. The lines never move while the map changes.
    std::unordered_map<std::string, std::unique_ptr<PathLine[]>> paths;
    // This frame's verdict per position: 1 when the kept item is copied as it
    // is (the entity draws that one item and nothing else).
    std::vector<std::uint8_t> reusable;
    // Likewise 1 for an entity to build whose only item is its mesh item,
    // made from its paths alone, and 2 for one of them that is not selected
    // and has the asset paths of the entity before it, itself such a one.
    std::vector<std::uint8_t> plain;
    std::vector<FillSegment> segments;  // this frame's, rebuilt by every fill
    std::vector<WaitingBuild> builds;   // likewise
    // The length of the last fill's list: the next one makes a list this long
    // on a job worker while it builds.
    std::size_t lastFrameSize = 0;
    // What every entry was built against: the asset cache's generation and
    // the engine root its paths resolved below.
    std::uint64_t assetGeneration = 0;
    std::string engineRoot;
};

} // namespace halvek
