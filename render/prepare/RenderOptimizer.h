// Frame preparation: static cache, culling, level of detail, proxies,
// occlusion, shadow casters, instanced batches and the light grid, with the
// per-item work spread over a worker pool of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/jobs/JobSystem.h"
#include "render/api/RenderFrame.h"
#include "render/prepare/FrameGeometry.h"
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
    std::uint64_t cachedSceneRevision = ~std::uint64_t{0};
    std::vector<DrawItem> staticItems;

private:
    // Per working item, filled by the visibility pass.
    struct ItemState {
        glm::vec3 centre{0.0f};
        float radius = 0.0f;
        float distance = 0.0f;
        float distanceSq = 0.0f;
        std::uint32_t mesh = 0;
        std::uint8_t visible = 1;
        std::uint8_t castsShadow = 0;
        std::uint8_t lodEnabled = 0;
        // Occlusion footprint (valid when `projected`).
        std::uint8_t projected = 0;
        std::uint8_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
        float depth = 0.0f;
    };

    struct BatchKeyHash {
        std::size_t operator()(const BatchKey& key) const noexcept;
    };

    template <typename Body>
    void forEach(bool parallel, std::size_t count, std::size_t grain, Body&& body);

    void sortFrontToBack(std::vector<std::uint32_t>& order);

    // Scratch kept between calls so a steady frame allocates little.
    std::vector<const DrawItem*> sources_;
    std::vector<ItemState> states_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> sortScratch_;
    std::vector<float> depthBins_;
    std::vector<std::uint32_t> visibleIndices_;
    std::vector<std::uint32_t> batchOfItem_;
    std::vector<std::uint32_t> batchFirst_;
    std::vector<std::uint32_t> batchCount_;
    std::vector<std::uint32_t> batchOffset_;
    std::vector<std::uint32_t> batchMembers_;
    std::unordered_map<BatchKey, std::uint32_t, BatchKeyHash> batchMap_;
    std::unordered_set<std::uint32_t> proxyGroupsSeen_;
};

} // namespace halvek
