// Frame preparation: static cache, culling, level of detail, proxies,
// occlusion, shadow casters, instanced batches and the light grid, with the
// per-item work of large frames spread over a worker pool of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/jobs/JobSystem.h"
#include "render/api/RenderFrame.h"
#include "render/prepare/BlankItemStock.h"
#include "render/prepare/FrameGeometry.h"
#include "render/prepare/ParallelChoice.h"
#include "render/prepare/PassCrew.h"
#include "render/prepare/PreparedRenderFrame.h"

namespace halvek {

class RenderOptimizer {
public:
    // 0 workers follows the job system's own rule.
    explicit RenderOptimizer(std::uint64_t workerCount = 0);
    ~RenderOptimizer();

    RenderOptimizer(const RenderOptimizer&) = delete;
    RenderOptimizer& operator=(const RenderOptimizer&) = delete;

    // Swaps in a pool of the resolved size; a pool of that size stays.
    void setWorkerCount(std::uint64_t requested);

    // Threads of the preparation pool; 0 when there is none.
    std::uint64_t workerThreadCount() const;

    // Not re-entrant: one call at a time per optimizer.
    PreparedRenderFrame prepare(const RenderFrame& frame);

    std::unique_ptr<JobSystem> jobs;
    // Pool or caller for a frame that allows the pool.
    ParallelChoice parallelChoice;
    std::uint64_t cachedSceneRevision = ~std::uint64_t{0};
    std::vector<DrawItem> staticItems;

private:
    // Per working item, filled by the visibility test; the parts that must
    // run in order read only these compact records, never the items.
    struct ItemState {
        float distance = 0.0f;
        std::uint32_t mesh = 0;
        std::uint8_t castsShadow = 0;
        std::uint8_t lodEnabled = 0;
        std::uint8_t shared = 0;  // may join an instanced batch
    };

    // What the occlusion test and the bins need of an item.
    struct OcclusionEntry {
        float distanceSq = 0.0f;
        float depth = 0.0f;  // camera distance: an item's nearest, an occluder's farthest
        // Bins an item may touch, or bins an occluder covers whole.
        std::uint8_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
        std::uint8_t tested = 0;  // has such bins (in front of the camera, not sky)
        std::uint8_t occluder = 0;
        std::uint8_t exempt = 0;
    };

    // What testing one item gives: its state, its screen footprint, whether
    // it is visible and its marks for the ordered walk.
    struct ItemTest {
        ItemState state;
        OcclusionEntry occ;
        std::uint8_t visible = 0;
        std::uint8_t marks = 0;
    };

    // Block size of a pass over `count` items: the whole range on the caller
    // alone, else several blocks per thread of at least minBlock each.
    std::size_t passBlock(bool parallel, std::size_t count, std::size_t minBlock) const;

    // body(i) for every item of a pass, with the crew when it has helpers.
    template <typename Body>
    void forEach(PassCrew& crew, std::size_t count, std::size_t minBlock, Body&& body);

    // Sorts occluders, given as indices into specials_, front to back.
    void sortFrontToBack(std::vector<std::uint32_t>& order);

    // Shared batch of the key at list position `at`, adding a new batch
    // index when the key is new (open addressing over batchTable_).
    std::uint32_t findOrAddSharedBatch(std::size_t at, std::uint32_t newBatch);

    // Scratch kept between calls so a steady frame allocates little.
    std::vector<const DrawItem*> sources_;
    std::vector<std::size_t> gatheredInBlock_;
    std::vector<std::uint32_t> specialScratch_;
    std::vector<std::uint32_t> specialsInBlock_;
    // Working indices of the occluders and proxy group members, in order;
    // and the static cache's items that may be such.
    std::vector<std::uint32_t> specials_;
    std::vector<std::uint32_t> staticSpecials_;
    // Beside each special item its test, so that the ordered walk and the
    // bins read one short list in order instead of scattered entries.
    std::vector<ItemTest> specialStates_;
    // Per block of the main pass, stored from the block's first index on:
    // the visible items in order; the runs of items bound for one batch (the
    // list position each starts at, its batch and its first member's place
    // among all batches' members); and at the place of a run's first item
    // whether it may join an instanced batch, its batch key and the key's hash.
    std::vector<std::uint32_t> visibleList_;
    std::vector<std::uint32_t> visibleInBlock_;
    std::vector<std::uint32_t> runStart_;
    std::vector<std::uint32_t> runsInBlock_;
    std::vector<std::uint32_t> runBatch_;
    std::vector<std::uint32_t> runMember_;
    std::vector<std::uint8_t> listShared_;
    std::vector<BatchKey> keys_;
    std::vector<std::size_t> keyHashes_;
    std::vector<std::uint32_t> blockSlot_;  // draw list slot of each block's first visible item
    std::vector<ItemState> states_;
    std::vector<std::uint8_t> visible_;
    std::vector<OcclusionEntry> occlusion_;
    std::vector<std::uint32_t> order_;  // occluders, as indices into specials_
    std::vector<std::uint64_t> sortKeys_;
    std::vector<std::uint64_t> sortScratch_;
    struct BinStep {
        float distanceSq;  // of the occluder that lowered the bin
        float depth;       // the bin's depth from that occluder on
    };
    std::vector<std::vector<BinStep>> binSteps_;
    std::vector<std::uint32_t> batchFirst_;  // list position of each batch's first member
    std::vector<std::uint32_t> batchKeyAt_;
    std::vector<std::uint32_t> batchCount_;
    std::vector<std::uint32_t> batchOffset_;
    std::vector<std::int32_t> batchTable_;
    std::size_t batchTableUsed_ = 0;
    std::unordered_set<std::uint32_t> proxyGroupsSeen_;
    // Blank items for pooled frames' candidate copies and draw lists. The
    // candidate lists are large: each gets the time of two frames to be made.
    BlankItemStock candidateStock_{2};
    BlankItemStock drawStock_{1};
};

} // namespace halvek
