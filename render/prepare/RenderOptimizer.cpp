// Frame preparation pipeline. Per-item work that depends only on the item
// runs through the pool; everything order-dependent (proxies, occlusion,
// batch assignment) stays on the caller, so both ways give the same result.
#include "render/prepare/RenderOptimizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <future>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "render/prepare/ClusteredLightGrid.h"

namespace halvek {

namespace {

constexpr std::size_t kVisibilityGrain = 96;
constexpr std::size_t kShadowGrain = 128;
constexpr std::size_t kBatchGrain = 256;
constexpr int kOcclusionColumns = 48;
constexpr int kOcclusionRows = 27;

// trunc(v) clamped to [0, count - 1]; NaN lands on 0.
std::uint8_t clampedBin(float v, int count) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(count - 1)) return static_cast<std::uint8_t>(count - 1);
    return static_cast<std::uint8_t>(v);
}

// Every field of the frame except its draw list, which preparation replaces.
// Copying 50,000 items only to drop them would dominate the call.
void copyFrameExceptDraws(const RenderFrame& in, RenderFrame& out) {
    out.viewProjection = in.viewProjection;
    out.skyViewProjection = in.skyViewProjection;
    out.cameraPosition = in.cameraPosition;
    out.viewport = in.viewport;
    out.nearPlane = in.nearPlane;
    out.farPlane = in.farPlane;
    out.verticalFov = in.verticalFov;
    out.lightDirection = in.lightDirection;
    out.clearColor = in.clearColor;
    out.drawItems.clear();
    out.lights = in.lights;
    out.windowTitle = in.windowTitle;
    out.captureMouse = in.captureMouse;
    out.sceneRevision = in.sceneRevision;
    out.renderScale = in.renderScale;
    out.targetFrameMs = in.targetFrameMs;
    out.dynamicResolution = in.dynamicResolution;
    out.clusterRange = in.clusterRange;
    out.shadowDistance = in.shadowDistance;
    out.drawDistance = in.drawDistance;
    out.lodDistanceScale = in.lodDistanceScale;
    out.occlusionExemptDistance = in.occlusionExemptDistance;
    out.occlusionExemptRadius = in.occlusionExemptRadius;
    out.frustumCulling = in.frustumCulling;
    out.occlusionCulling = in.occlusionCulling;
    out.instancing = in.instancing;
    out.clusteredLights = in.clusteredLights;
    out.levelOfDetail = in.levelOfDetail;
    out.staticCache = in.staticCache;
    out.descriptorCache = in.descriptorCache;
    out.indirectDraws = in.indirectDraws;
    out.parallelPrepare = in.parallelPrepare;
    out.deviceLocalGeometry = in.deviceLocalGeometry;
    out.game = in.game;
}

// A field added to RenderFrame must be added to the copy above as well.
static_assert(sizeof(RenderFrame) == 1536, "RenderFrame changed: update copyFrameExceptDraws");

// Waits for a submitted task on every way out, so a task that reads the
// result never outlives it.
class TaskGuard {
public:
    explicit TaskGuard(std::future<ClusteredLightGrid>& f) : future_(f) {}
    ~TaskGuard() {
        if (future_.valid()) future_.wait();
    }
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;

private:
    std::future<ClusteredLightGrid>& future_;
};

} // namespace

std::size_t RenderOptimizer::BatchKeyHash::operator()(const BatchKey& key) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    mix(key.mesh);
    mix(key.builtinShape);
    mix(key.texture);
    mix(key.texture2);
    mix(key.texture3);
    for (std::uint64_t v : key.material) mix(v);
    mix(key.sky);
    return static_cast<std::size_t>(h);
}

RenderOptimizer::RenderOptimizer(std::uint64_t workerCount) : jobs(std::make_unique<JobSystem>(workerCount)) {}

RenderOptimizer::~RenderOptimizer() = default;

void RenderOptimizer::setWorkerCount(std::uint64_t requested) {
    const std::uint64_t resolved = JobSystem::resolveWorkerCount(requested);
    if (jobs && jobs->workerCount() == resolved) return;
    // The new pool exists before the old one is stopped and joined.
    auto fresh = std::make_unique<JobSystem>(resolved);
    std::swap(jobs, fresh);
    fresh.reset();
}

std::uint64_t RenderOptimizer::workerThreadCount() const { return jobs ? jobs->workerCount() : 0; }

template <typename Body>
void RenderOptimizer::forEach(bool parallel, std::size_t count, std::size_t grain, Body&& body) {
    if (parallel) {
        jobs->parallelFor(count, [&body](std::uint64_t i) { body(static_cast<std::size_t>(i)); }, grain);
    } else {
        for (std::size_t i = 0; i < count; ++i) body(i);
    }
}

// Front to back by squared camera distance. Non-negative floats order like
// their bit patterns, so a radix sort on the bits gives the depth order.
void RenderOptimizer::sortFrontToBack(std::vector<std::uint32_t>& order) {
    if (order.size() < 256) {
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            return states_[a].distanceSq < states_[b].distanceSq;
        });
        return;
    }
    sortScratch_.resize(order.size());
    std::vector<std::uint32_t>* from = &order;
    std::vector<std::uint32_t>* to = &sortScratch_;
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> counts{};
        for (std::uint32_t index : *from) {
            const auto bits = std::bit_cast<std::uint32_t>(states_[index].distanceSq);
            ++counts[((bits >> shift) & 0xFFu) + 1];
        }
        for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
        for (std::uint32_t index : *from) {
            const auto bits = std::bit_cast<std::uint32_t>(states_[index].distanceSq);
            (*to)[counts[(bits >> shift) & 0xFFu]++] = index;
        }
        std::swap(from, to);
    }
    // Four passes end with the data back in `order`.
}

PreparedRenderFrame RenderOptimizer::prepare(const RenderFrame& frame) {
    PreparedRenderFrame result;
    copyFrameExceptDraws(frame, result.frame);
    const RenderFrame& out = result.frame;

    const bool parallel = frame.parallelPrepare && jobs != nullptr;
    const std::array<glm::vec4, 6> planes = extractFrustumPlanes(frame.viewProjection);

    // The light grid reads only the result frame's camera, matrix, lights and
    // range, none of which change below, so it can start right away.
    std::future<ClusteredLightGrid> gridTask;
    TaskGuard gridGuard(gridTask);
    if (frame.clusteredLights && frame.parallelPrepare && jobs && jobs->workerCount() > 0) {
        gridTask = jobs->submit([&out] { return buildClusteredLightGrid(out); });
    }

    // Working list: the frame's dynamic items, then the cached static ones.
    sources_.clear();
    if (frame.staticCache) {
        if (frame.sceneRevision != cachedSceneRevision) {
            staticItems.clear();
            for (const DrawItem& item : frame.drawItems) {
                if (item.isStatic) staticItems.push_back(item);
            }
            cachedSceneRevision = frame.sceneRevision;
        }
        for (const DrawItem& item : frame.drawItems) {
            if (!item.isStatic) sources_.push_back(&item);
        }
        for (const DrawItem& item : staticItems) sources_.push_back(&item);
    } else {
        for (const DrawItem& item : frame.drawItems) sources_.push_back(&item);
    }

    const std::size_t count = sources_.size();
    result.allItems.resize(count);
    states_.assign(count, ItemState{});

    const glm::mat4& m = frame.viewProjection;
    const float projScale = std::max(std::fabs(m[0][0]), std::fabs(m[1][1]));
    const float lodScale = std::max(0.25f, frame.lodDistanceScale);

    // Copy, id and visibility per item.
    forEach(parallel, count, kVisibilityGrain, [&](std::size_t i) {
        DrawItem& item = result.allItems[i];
        item = *sources_[i];
        item.itemId = static_cast<std::uint32_t>(i + 1);

        ItemState& st = states_[i];
        st.mesh = item.mesh;
        st.castsShadow = item.castsShadow;
        st.lodEnabled = item.lodEnabled;
        st.centre = drawItemCentre(item);
        st.radius = drawItemBoundingRadius(item);
        const glm::vec3 toItem = st.centre - frame.cameraPosition;
        st.distanceSq = glm::dot(toItem, toItem);
        st.distance = std::sqrt(st.distanceSq);
        st.visible = 1;

        if (item.sky) {
            st.castsShadow = 0;
            st.lodEnabled = 0;
            return;
        }
        if (frame.drawDistance > 0.0f && st.distance - st.radius > frame.drawDistance) {
            st.visible = 0;
            return;
        }
        if (frame.frustumCulling) {
            for (const glm::vec4& p : planes) {
                if (glm::dot(glm::vec3(p), st.centre) + p.w < -st.radius) {
                    st.visible = 0;
                    return;
                }
            }
        }
        if (frame.levelOfDetail && st.lodEnabled) {
            for (std::size_t k = 0; k < 3; ++k) {
                if (item.lodMeshes[k] != 0 && st.distance >= lodScale * item.lodDistances[k]) {
                    st.mesh = item.lodMeshes[k];
                }
            }
        }
        // Screen footprint for the occlusion pass.
        if (frame.occlusionCulling) {
            const glm::vec4 clip = m * glm::vec4(st.centre, 1.0f);
            if (clip.w > 0.0001f) {
                const float ndcX = clip.x / clip.w;
                const float ndcY = clip.y / clip.w;
                const float r = st.radius * projScale / std::fabs(clip.w);
                st.col0 = clampedBin(((ndcX - r) * 0.5f + 0.5f) * kOcclusionColumns, kOcclusionColumns);
                st.col1 = clampedBin(((ndcX + r) * 0.5f + 0.5f) * kOcclusionColumns, kOcclusionColumns);
                st.row0 = clampedBin(((ndcY - r) * 0.5f + 0.5f) * kOcclusionRows, kOcclusionRows);
                st.row1 = clampedBin(((ndcY + r) * 0.5f + 0.5f) * kOcclusionRows, kOcclusionRows);
                st.depth = clip.z / clip.w - r;
                st.projected = 1;
            }
        }
    });

    // Proxy merging: the first far item of a group draws the proxy mesh, the
    // later ones of the same group are hidden.
    if (frame.levelOfDetail) {
        proxyGroupsSeen_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            ItemState& st = states_[i];
            const DrawItem& item = result.allItems[i];
            if (!st.visible || item.proxyGroup == 0 || item.proxyMesh == 0) continue;
            if (lodScale * item.drawDistance > st.distance) continue;
            if (proxyGroupsSeen_.insert(item.proxyGroup).second) {
                st.mesh = item.proxyMesh;
            } else {
                st.visible = 0;
            }
        }
    }

    // Occlusion over a coarse depth grid, nearest items first.
    if (frame.occlusionCulling) {
        order_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (states_[i].visible) order_.push_back(static_cast<std::uint32_t>(i));
        }
        sortFrontToBack(order_);
        depthBins_.assign(static_cast<std::size_t>(kOcclusionColumns) * kOcclusionRows,
                          std::numeric_limits<float>::infinity());
        for (std::uint32_t index : order_) {
            ItemState& st = states_[index];
            const DrawItem& item = result.allItems[index];
            if (item.sky || !st.projected) continue;
            bool occluded = st.col0 <= st.col1 && st.row0 <= st.row1;
            const float threshold = st.depth - 0.01f;
            for (int row = st.row0; occluded && row <= st.row1; ++row) {
                const float* bins = &depthBins_[static_cast<std::size_t>(row) * kOcclusionColumns];
                for (int col = st.col0; col <= st.col1; ++col) {
                    if (!(bins[col] < threshold)) {
                        occluded = false;
                        break;
                    }
                }
            }
            const bool exempt = std::max(st.distance - st.radius, 0.0f) < frame.occlusionExemptDistance ||
                                st.radius > frame.occlusionExemptRadius;
            if (item.occluder) {
                for (int row = st.row0; row <= st.row1; ++row) {
                    float* bins = &depthBins_[static_cast<std::size_t>(row) * kOcclusionColumns];
                    for (int col = st.col0; col <= st.col1; ++col) bins[col] = std::min(bins[col], st.depth);
                }
            } else if (occluded && !exempt) {
                st.visible = 0;
            }
        }
    }

    // Visible items in working order, with their chosen mesh and shadow flag.
    visibleIndices_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (states_[i].visible) visibleIndices_.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t visibleCount = visibleIndices_.size();
    std::vector<DrawItem>& drawItems = result.frame.drawItems;
    drawItems.resize(visibleCount);
    forEach(parallel, visibleCount, kShadowGrain, [&](std::size_t j) {
        const std::uint32_t index = visibleIndices_[j];
        const ItemState& st = states_[index];
        DrawItem& item = drawItems[j];
        item = result.allItems[index];
        item.mesh = st.mesh;
        item.lodEnabled = st.lodEnabled != 0;
        item.castsShadow = st.castsShadow && st.distance <= frame.shadowDistance && item.shadowWeight > 0.0f;
    });

    // Batching: assignment in order on the caller, filling spread out.
    batchMap_.clear();
    batchOfItem_.resize(visibleCount);
    batchFirst_.clear();
    batchCount_.clear();
    for (std::size_t j = 0; j < visibleCount; ++j) {
        const DrawItem& item = drawItems[j];
        const bool shared = frame.instancing && item.instanceable && item.bonePalette.empty();
        std::uint32_t batch = static_cast<std::uint32_t>(batchFirst_.size());
        if (shared) {
            const auto [it, inserted] = batchMap_.try_emplace(makeBatchKey(item), batch);
            if (!inserted) batch = it->second;
        }
        if (batch == batchFirst_.size()) {
            batchFirst_.push_back(static_cast<std::uint32_t>(j));
            batchCount_.push_back(0);
        }
        ++batchCount_[batch];
        batchOfItem_[j] = batch;
    }
    const std::size_t batchTotal = batchFirst_.size();
    batchOffset_.assign(batchTotal + 1, 0);
    for (std::size_t b = 0; b < batchTotal; ++b) batchOffset_[b + 1] = batchOffset_[b] + batchCount_[b];
    batchMembers_.resize(visibleCount);
    {
        // Reuse batchCount_ as the fill cursor of each batch.
        for (std::size_t b = 0; b < batchTotal; ++b) batchCount_[b] = batchOffset_[b];
        for (std::size_t j = 0; j < visibleCount; ++j) batchMembers_[batchCount_[batchOfItem_[j]]++] = static_cast<std::uint32_t>(j);
    }
    result.batches.resize(batchTotal);
    forEach(parallel, batchTotal, kBatchGrain, [&](std::size_t b) {
        RenderBatch& batch = result.batches[b];
        batch.item = drawItems[batchFirst_[b]];
        const std::uint32_t begin = batchOffset_[b];
        const std::uint32_t end = batchOffset_[b + 1];
        batch.transforms.reserve(end - begin);
        batch.instanceIds.reserve(end - begin);
        for (std::uint32_t k = begin; k < end; ++k) {
            const DrawItem& member = drawItems[batchMembers_[k]];
            batch.transforms.push_back(member.model);
            batch.instanceIds.push_back(member.itemId);
        }
    });

    // Light grid: from the task, or built here, or the empty grid when off.
    if (frame.clusteredLights) {
        result.lightGrid = gridTask.valid() ? gridTask.get() : buildClusteredLightGrid(out);
    } else {
        result.lightGrid = ClusteredLightGrid{0, 0, 0, {}};
    }
    return result;
}

} // namespace halvek
