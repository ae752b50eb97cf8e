// Frame preparation pipeline. Per-item work that depends only on the item
// runs in passes shared with a crew of the pool's helpers; everything
// order-dependent (proxy merging, the occluders' walk, batch assignment)
// stays on the caller and reads only short lists written beside the passes,
// so both ways give the same result and the ordered part stays small.
#include "render/prepare/RenderOptimizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "render/prepare/BlankItemStock.h"
#include "render/prepare/ClusteredLightGrid.h"
#include "render/prepare/SideTask.h"

namespace halvek {

namespace {

// Frames this large may gather their working list on the pool.
constexpr std::size_t kParallelGatherItems = 8192;
// Blocks of an item pass: about eight per thread, so threads that start late
// or run slower even out, but never so small that handing them out shows.
constexpr std::size_t kBlocksPerThread = 8;
constexpr std::size_t kMinItemBlock = 128;
constexpr std::size_t kMinGatherBlock = 1024;
constexpr std::size_t kMinSpecialBlock = 64;
constexpr std::size_t kScatteredPrefetch = 6;
// Blocks of the main pass per block of the draw list: occlusion leaves few
// visible items in each.
constexpr std::size_t kDrawListBlocks = 4;
constexpr std::size_t kMinBatchBlock = 16;
// Batches with this many members or more get their member lists beside the
// other work.
constexpr std::size_t kLargeBatch = 4096;
constexpr int kOcclusionColumns = 48;
constexpr int kOcclusionRows = 27;
constexpr float kNoDepth = std::numeric_limits<float>::infinity();  // a bin nothing was written to

// Per-item marks for the ordered walk.
constexpr std::uint8_t kProxyCandidate = 1;  // far item of a proxy group
constexpr std::uint8_t kTestedOccluder = 2;  // occluder with a screen footprint

// Asks for every cache line of an item that will be read soon.
void prefetchItem(const DrawItem& item) {
    const char* bytes = reinterpret_cast<const char*>(&item);
    for (std::size_t offset = 0; offset < sizeof(DrawItem); offset += 64) __builtin_prefetch(bytes + offset);
}

// trunc(v) clamped to [0, count - 1]; NaN lands on 0.
std::uint8_t clampedBin(float v, int count) {
    if (!(v > 0.0f)) return 0;
    if (v >= static_cast<float>(count - 1)) return static_cast<std::uint8_t>(count - 1);
    return static_cast<std::uint8_t>(v);
}

// The screen areas of the occlusion test, in bins of the coarse grid. An item
// is hidden only where an occluder certainly covers the screen, and only when
// it lies wholly behind the occluder's farthest point; an item flagged as an
// occluder promises to be solid throughout its bounding sphere (an item that
// does not fill its sphere, like a height field, is no occluder).
// A rectangle of bins and the camera distance it stands for.
struct BinArea {
    std::uint8_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    float depth = 0.0f;
};

class OcclusionFootprint {
public:
    OcclusionFootprint(const glm::mat4& m, const std::array<glm::vec4, 6>& planes)
        : rowX_(m[0][0], m[1][0], m[2][0]), rowY_(m[0][1], m[1][1], m[2][1]), rowW_(m[0][3], m[1][3], m[2][3]),
          nearPlane_(planes[4]), farPlane_(planes[5]) {
        const float bb = glm::dot(rowW_, rowW_);
        xx_ = glm::dot(rowX_, rowX_);
        yy_ = glm::dot(rowY_, rowY_);
        xw_ = glm::dot(rowX_, rowW_);
        yw_ = glm::dot(rowY_, rowW_);
        crossX_ = xx_ * bb - xw_ * xw_;
        crossY_ = yy_ * bb - yw_ * yw_;
        bb_ = bb;
        // A disc through the centre of a solid sphere, facing the camera,
        // keeps one clip w: its screen image holds a circle of radius
        // r * discScale_ / w, with discScale_ the smaller singular value of
        // the map from that disc's plane to the screen. (Without a
        // perspective divide there is no such disc; nothing is an occluder.)
        if (!(bb > 1e-12f)) return;
        const glm::vec3 n = rowW_ / std::sqrt(bb);
        const glm::vec3 side = std::fabs(n.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 e1 = glm::normalize(glm::cross(n, side));
        const glm::vec3 e2 = glm::cross(n, e1);
        const float a = glm::dot(rowX_, e1), b = glm::dot(rowX_, e2), c = glm::dot(rowY_, e1), d = glm::dot(rowY_, e2);
        const float sum = a * a + b * b + c * c + d * d;
        const float det = a * d - b * c;
        discScale_ = std::sqrt(std::max(0.5f * (sum - std::sqrt(std::max(sum * sum - 4.0f * det * det, 0.0f))), 0.0f));
    }

    // Every bin the sphere may touch, and its nearest camera distance. False
    // when the sphere reaches behind the camera's plane (never hidden then).
    bool itemArea(const glm::vec4& clip, float radius, float distance, BinArea& occ) const {
        const float w = clip.w;
        const float rr = radius * radius;
        const float a = w * w - rr * bb_;
        if (!(w > 0.0001f) || !(a > 0.0f)) return false;
        // The planes x - t w = 0 that touch the sphere bound its screen x
        // (t is the screen coordinate): t = (mx -+ dx) / a, with
        // dx = r sqrt(|w X - x W|^2 - r^2 (|X|^2 |W|^2 - (X.W)^2)) for the
        // matrix rows X and W; the same for y.
        const float x = clip.x, y = clip.y;
        const float nx = w * w * xx_ - 2.0f * w * x * xw_ + x * x * bb_;
        const float ny = w * w * yy_ - 2.0f * w * y * yw_ + y * y * bb_;
        const float dx = radius * std::sqrt(std::max(nx - rr * crossX_, 0.0f));
        const float dy = radius * std::sqrt(std::max(ny - rr * crossY_, 0.0f));
        const float mx = x * w - rr * xw_;
        const float my = y * w - rr * yw_;
        const float inv = 1.0f / a;
        occ.col0 = clampedBin(((mx - dx) * inv * 0.5f + 0.5f) * kOcclusionColumns, kOcclusionColumns);
        occ.col1 = clampedBin(((mx + dx) * inv * 0.5f + 0.5f) * kOcclusionColumns, kOcclusionColumns);
        occ.row0 = clampedBin(((my - dy) * inv * 0.5f + 0.5f) * kOcclusionRows, kOcclusionRows);
        occ.row1 = clampedBin(((my + dy) * inv * 0.5f + 0.5f) * kOcclusionRows, kOcclusionRows);
        occ.depth = distance - radius;
        return true;
    }

    // The bins an occluder's sphere covers whole (those inside the square
    // within the image of its facing disc), and its farthest camera distance.
    // False when it covers no bin or its disc is cut by the near or far plane.
    bool occluderArea(const glm::vec3& centre, const glm::vec4& clip, float radius, float distance,
                      BinArea& occ) const {
        if (!(discScale_ > 0.0f) || !(clip.w > 0.0001f)) return false;
        if (!(glm::dot(glm::vec3(nearPlane_), centre) + nearPlane_.w > 0.0f) ||
            !(glm::dot(glm::vec3(farPlane_), centre) + farPlane_.w > 0.0f)) {
            return false;
        }
        const float half = radius * discScale_ / clip.w * 0.70710677f;
        const float x = clip.x / clip.w, y = clip.y / clip.w;
        int col0 = 0, col1 = 0, row0 = 0, row1 = 0;
        if (!wholeBins(x, half, kOcclusionColumns, col0, col1) || !wholeBins(y, half, kOcclusionRows, row0, row1)) {
            return false;
        }
        occ.col0 = static_cast<std::uint8_t>(col0);
        occ.col1 = static_cast<std::uint8_t>(col1);
        occ.row0 = static_cast<std::uint8_t>(row0);
        occ.row1 = static_cast<std::uint8_t>(row1);
        occ.depth = distance + radius;
        return true;
    }

private:
    // Bins lying wholly within [centre - half, centre + half] on one axis.
    static bool wholeBins(float centre, float half, int count, int& first, int& last) {
        const float lo = ((centre - half) * 0.5f + 0.5f) * static_cast<float>(count);
        const float hi = ((centre + half) * 0.5f + 0.5f) * static_cast<float>(count);
        if (!(lo < hi)) return false;
        first = static_cast<int>(std::max(std::ceil(lo), 0.0f));
        last = static_cast<int>(std::min(std::floor(hi), static_cast<float>(count))) - 1;
        return first <= last;
    }

    glm::vec3 rowX_, rowY_, rowW_;
    glm::vec4 nearPlane_, farPlane_;
    float xx_ = 0.0f, yy_ = 0.0f, xw_ = 0.0f, yw_ = 0.0f, bb_ = 0.0f;
    float crossX_ = 0.0f, crossY_ = 0.0f, discScale_ = 0.0f;
};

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

std::size_t hashBatchKey(const BatchKey& key) {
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

} // namespace

RenderOptimizer::RenderOptimizer(std::uint64_t workerCount) : jobs(std::make_unique<JobSystem>(workerCount)) {}

RenderOptimizer::~RenderOptimizer() = default;

void RenderOptimizer::setWorkerCount(std::uint64_t requested) {
    const std::uint64_t resolved = JobSystem::resolveWorkerCount(requested);
    if (jobs && jobs->workerCount() == resolved) return;
    // The new pool exists before the old one is stopped and joined.
    auto fresh = std::make_unique<JobSystem>(resolved);
    // Blank items still queued on the old pool are withdrawn.
    candidateStock_.settle();
    drawStock_.settle();
    std::swap(jobs, fresh);
    fresh.reset();
}

std::uint64_t RenderOptimizer::workerThreadCount() const { return jobs ? jobs->workerCount() : 0; }

std::size_t RenderOptimizer::passBlock(bool parallel, std::size_t count, std::size_t minBlock) const {
    if (!parallel) return std::max<std::size_t>(count, 1);
    const std::size_t threads = jobs->workerCount() + 1;
    return std::max(minBlock, count / (threads * kBlocksPerThread));
}

template <typename Body>
void RenderOptimizer::forEach(PassCrew& crew, std::size_t count, std::size_t minBlock, Body&& body) {
    crew.run(count, passBlock(crew.started(), count, minBlock), [&body](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(i);
    });
}

// Front to back by squared camera distance. Non-negative floats order like
// their bit patterns, so a radix sort of (bits, index) pairs gives the depth
// order while reading memory in sequence.
void RenderOptimizer::sortFrontToBack(std::vector<std::uint32_t>& order) {
    const std::size_t n = order.size();
    sortKeys_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto bits = std::bit_cast<std::uint32_t>(specialStates_[order[k]].occ.distanceSq);
        sortKeys_[k] = (static_cast<std::uint64_t>(bits) << 32) | order[k];
    }
    if (n < 256) {
        std::sort(sortKeys_.begin(), sortKeys_.end());
    } else {
        sortScratch_.resize(n);
        std::vector<std::uint64_t>* from = &sortKeys_;
        std::vector<std::uint64_t>* to = &sortScratch_;
        for (int shift = 32; shift < 64; shift += 8) {
            std::array<std::size_t, 257> counts{};
            for (std::uint64_t v : *from) ++counts[((v >> shift) & 0xFFu) + 1];
            if (counts[1 + ((from->front() >> shift) & 0xFFu)] == n) continue;  // one bucket: pass changes nothing
            for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
            for (std::uint64_t v : *from) (*to)[counts[(v >> shift) & 0xFFu]++] = v;
            std::swap(from, to);
        }
        if (from != &sortKeys_) sortKeys_.swap(sortScratch_);
    }
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(sortKeys_[k] & 0xFFFFFFFFu);
}

std::uint32_t RenderOptimizer::findOrAddSharedBatch(std::size_t at, std::uint32_t newBatch) {
    const std::size_t hash = keyHashes_[at];
    std::size_t mask = batchTable_.size() - 1;
    std::size_t pos = hash & mask;
    while (batchTable_[pos] >= 0) {
        const auto batch = static_cast<std::uint32_t>(batchTable_[pos]);
        const std::uint32_t owner = batchKeyAt_[batch];
        if (keyHashes_[owner] == hash && keys_[owner] == keys_[at]) return batch;
        pos = (pos + 1) & mask;
    }
    batchTable_[pos] = static_cast<std::int32_t>(newBatch);
    if (batchKeyAt_.size() <= newBatch) batchKeyAt_.resize(static_cast<std::size_t>(newBatch) + 1);
    batchKeyAt_[newBatch] = static_cast<std::uint32_t>(at);
    if (++batchTableUsed_ * 2 > batchTable_.size()) {
        // Keep the table at most half full: rebuild at twice the size.
        std::vector<std::int32_t> old(batchTable_.size() * 2, -1);
        old.swap(batchTable_);
        mask = batchTable_.size() - 1;
        for (std::int32_t entry : old) {
            if (entry < 0) continue;
            std::size_t p = keyHashes_[batchKeyAt_[static_cast<std::size_t>(entry)]] & mask;
            while (batchTable_[p] >= 0) p = (p + 1) & mask;
            batchTable_[p] = entry;
        }
    }
    return newBatch;
}

PreparedRenderFrame RenderOptimizer::prepare(const RenderFrame& frame) {
    const auto started = std::chrono::steady_clock::now();
    // Pool or caller, chosen from the frame's item count before anything
    // else, so that the helpers wake while the caller sets the frame up.
    const std::size_t frameItems = frame.drawItems.size();
    const bool pooled = frame.parallelPrepare && jobs != nullptr && jobs->workerCount() > 0;
    const bool parallel = pooled && parallelChoice.usePool(frameItems);
    PassCrew crew;
    PreparedRenderFrame result;
    bool stockWasReady = false;
    if (parallel) {
        // This frame's candidate copies go into blank items made ahead
        // (sized here for a count like the frame's, corrected once the count
        // is known); the list is made again after the frame, for a later one.
        // With none made ahead (the first frames of a large scene), a helper
        // copy-makes the list beside the passes instead.
        crew.start(*jobs, jobs->workerCount());
        stockWasReady = candidateStock_.ready();
        if (stockWasReady) result.allItems = candidateStock_.take(frameItems);
    }

    copyFrameExceptDraws(frame, result.frame);
    const RenderFrame& out = result.frame;
    std::vector<DrawItem>& drawItems = result.frame.drawItems;
    const std::array<glm::vec4, 6> planes = extractFrustumPlanes(frame.viewProjection);

    // Working list: the frame's dynamic items, then the cached static ones.
    if (frame.staticCache && frame.sceneRevision != cachedSceneRevision) {
        staticItems.clear();
        staticSpecials_.clear();
        for (const DrawItem& item : frame.drawItems) {
            if (!item.isStatic) continue;
            if (item.occluder || (item.proxyGroup != 0 && item.proxyMesh != 0)) {
                staticSpecials_.push_back(static_cast<std::uint32_t>(staticItems.size()));
            }
            staticItems.push_back(item);
        }
        cachedSceneRevision = frame.sceneRevision;
    }
    // Items whose visibility the ordered walk needs before the main pass:
    // occluders and members of proxy groups.
    auto special = [&frame](const DrawItem& item) {
        return (frame.occlusionCulling && item.occluder) ||
               (frame.levelOfDetail && item.proxyGroup != 0 && item.proxyMesh != 0);
    };
    std::size_t count = 0;
    specials_.clear();
    {
        // Gathered in blocks (with the crew when the frame is large), each
        // block writing from its own first index on, its special items too;
        // the gaps the blocks leave are closed in order afterwards.
        const std::vector<DrawItem>& items = frame.drawItems;
        const bool skipStatic = frame.staticCache;
        const std::size_t staticCount = skipStatic ? staticItems.size() : 0;
        const std::size_t block = passBlock(parallel && frameItems >= kParallelGatherItems, frameItems, kMinGatherBlock);
        const std::size_t blocks = (frameItems + block - 1) / block;
        if (sources_.size() < frameItems + staticCount) sources_.resize(frameItems + staticCount);
        if (specialScratch_.size() < frameItems) specialScratch_.resize(frameItems);
        gatheredInBlock_.assign(blocks, 0);
        specialsInBlock_.assign(blocks, 0);
        crew.run(frameItems, block, [&](std::size_t begin, std::size_t end) {
            std::size_t at = begin;
            std::uint32_t* specialOut = specialScratch_.data() + begin;
            std::uint32_t specials = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (skipStatic && items[i].isStatic) continue;
                if (special(items[i])) specialOut[specials++] = static_cast<std::uint32_t>(at - begin);
                sources_[at++] = &items[i];
            }
            gatheredInBlock_[begin / block] = at - begin;
            specialsInBlock_[begin / block] = specials;
        });
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto from = sources_.begin() + static_cast<std::ptrdiff_t>(b * block);
            const auto n = static_cast<std::ptrdiff_t>(gatheredInBlock_[b]);
            if (count != b * block) std::copy(from, from + n, sources_.begin() + static_cast<std::ptrdiff_t>(count));
            for (std::uint32_t k = 0; k < specialsInBlock_[b]; ++k) {
                specials_.push_back(static_cast<std::uint32_t>(count + specialScratch_[b * block + k]));
            }
            count += gatheredInBlock_[b];
        }
        for (std::size_t k = 0; k < staticCount; ++k) sources_[count + k] = &staticItems[k];
        for (std::uint32_t k : staticSpecials_) {
            if (special(staticItems[k])) specials_.push_back(static_cast<std::uint32_t>(count + k));
        }
        count += staticCount;
    }

    // The light grid runs beside the item passes: a helper may start it, and
    // the caller builds it itself if none has by the time it is needed. It
    // reads only the result frame's camera, matrix, lights and range, none
    // of which change below.
    SideTask gridTask;
    if (frame.clusteredLights && parallel) {
        gridTask.start(crew, [&result] { result.lightGrid = buildClusteredLightGrid(result.frame); });
    }

    // The candidate copies with their ids; nothing below reads them. The main
    // pass writes them: copy-made in order on the caller alone, copied into
    // blank items made ahead on a worker with the crew. Without blank items,
    // a helper copy-makes them in order while the passes run.
    std::vector<DrawItem>& allItems = result.allItems;
    const bool copiesInPass = parallel && stockWasReady;
    SideTask copyTask;
    if (copiesInPass) {
        allItems.resize(count, blankDrawItem());
    } else if (parallel) {
        // Reserved here, from the caller's heap, not from the helper's.
        allItems.reserve(count);
        copyTask.start(crew, [this, &allItems, count] {
            for (std::size_t i = 0; i < count; ++i) {
                allItems.emplace_back(*sources_[i]).itemId = static_cast<std::uint32_t>(i + 1);
            }
        });
    } else {
        allItems.reserve(count);
    }
    states_.resize(count);
    visible_.resize(count);
    occlusion_.resize(count);
    keys_.resize(count);
    keyHashes_.resize(count);
    specialStates_.resize(specials_.size());
    visibleList_.resize(count);
    listShared_.resize(count);
    runStart_.resize(count);
    runBatch_.resize(count);
    runMember_.resize(count);

    const glm::mat4& m = frame.viewProjection;
    const OcclusionFootprint footprint(m, planes);
    const float lodScale = std::max(0.25f, frame.lodDistanceScale);

    // Visibility, level of detail and everything the ordered walk needs, of
    // one item.
    // (`needBins`: whether the occlusion test will read the item's bins.)
    auto testItem = [&](const DrawItem& item, ItemTest& test, bool needBins) {
        ItemState& st = test.state;
        OcclusionEntry& occ = test.occ;
        st.mesh = item.mesh;
        st.castsShadow = item.castsShadow;
        st.lodEnabled = item.lodEnabled;
        st.shared = frame.instancing && item.instanceable && item.bonePalette.empty();
        const glm::vec3 centre = drawItemCentre(item);
        const float radius = drawItemBoundingRadius(item);
        const glm::vec3 toItem = centre - frame.cameraPosition;
        occ.distanceSq = glm::dot(toItem, toItem);
        st.distance = std::sqrt(occ.distanceSq);
        test.visible = 1;

        if (item.sky) {
            st.castsShadow = 0;
            st.lodEnabled = 0;
            return;
        }
        if (frame.drawDistance > 0.0f && st.distance - radius > frame.drawDistance) {
            test.visible = 0;
            return;
        }
        if (frame.frustumCulling) {
            for (const glm::vec4& p : planes) {
                if (glm::dot(glm::vec3(p), centre) + p.w < -radius) {
                    test.visible = 0;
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
        if (frame.levelOfDetail && item.proxyGroup != 0 && item.proxyMesh != 0 &&
            !(lodScale * item.drawDistance > st.distance)) {
            test.marks |= kProxyCandidate;
        }
        // Screen footprint for the occlusion test.
        if (needBins) {
            const glm::vec4 clip = m * glm::vec4(centre, 1.0f);
            BinArea area;
            if (item.occluder) {
                // An occluder is never hidden; it writes only where it covers.
                occ.occluder = 1;
                if (footprint.occluderArea(centre, clip, radius, st.distance, area)) {
                    occ.tested = 1;
                    test.marks |= kTestedOccluder;
                }
            } else if (footprint.itemArea(clip, radius, st.distance, area)) {
                occ.tested = 1;
                occ.exempt = std::max(st.distance - radius, 0.0f) < frame.occlusionExemptDistance ||
                             radius > frame.occlusionExemptRadius;
            }
            occ.col0 = area.col0;
            occ.col1 = area.col1;
            occ.row0 = area.row0;
            occ.row1 = area.row1;
            occ.depth = area.depth;
        }
    };

    // The special items first: their visibility, then, in working order,
    // proxy merging (the first far item of a group draws the proxy mesh, the
    // later ones of the same group are hidden) and the gathering of the
    // occluders.
    // They lie scattered through the list, so each block asks for a few
    // ahead before it needs them.
    crew.run(specials_.size(), passBlock(parallel, specials_.size(), kMinSpecialBlock),
             [&](std::size_t begin, std::size_t end) {
                 for (std::size_t k = begin; k < end; ++k) {
                     if (k + kScatteredPrefetch < end) prefetchItem(*sources_[specials_[k + kScatteredPrefetch]]);
                     const std::uint32_t i = specials_[k];
                     ItemTest test;
                     testItem(*sources_[i], test, frame.occlusionCulling);
                     states_[i] = test.state;
                     occlusion_[i] = test.occ;
                     visible_[i] = test.visible;
                     specialStates_[k] = test;
                 }
             });
    proxyGroupsSeen_.clear();
    order_.clear();
    for (std::size_t k = 0; k < specials_.size(); ++k) {
        const ItemTest& entry = specialStates_[k];
        if (!entry.visible || entry.marks == 0) continue;
        const std::uint32_t i = specials_[k];
        if ((entry.marks & kProxyCandidate) && frame.levelOfDetail) {
            const DrawItem& item = *sources_[i];
            if (!proxyGroupsSeen_.insert(item.proxyGroup).second) {
                visible_[i] = 0;
                continue;
            }
            states_[i].mesh = item.proxyMesh;
        }
        if ((entry.marks & kTestedOccluder) && frame.occlusionCulling) order_.push_back(static_cast<std::uint32_t>(k));
    }

    // Occlusion over a coarse depth grid, taken front to back: an occluder
    // writes its farthest distance into the bins it covers whole, and an item
    // is hidden when every bin it may touch already holds something nearer
    // than the item's nearest point. Only occluders
    // change the bins, so they alone are walked in depth order, recording in
    // each bin how its nearest depth fell with distance; every other item then
    // reads the bins as they stood when its own turn came, which needs no
    // order and runs in the main pass. (Between equal distances the occluder
    // is taken second.)
    const bool occlusionTest = frame.occlusionCulling && !order_.empty();
    if (occlusionTest) {
        sortFrontToBack(order_);
        binSteps_.resize(static_cast<std::size_t>(kOcclusionColumns) * kOcclusionRows);
        // Rows of bins are filled apart (with the crew, each row walking
        // every occluder in order); on the caller alone one walk fills all.
        auto fillRows = [&](std::size_t firstRow, std::size_t endRow) {
            for (std::size_t row = firstRow; row < endRow; ++row) {
                for (int col = 0; col < kOcclusionColumns; ++col) binSteps_[row * kOcclusionColumns + col].clear();
            }
            for (std::uint32_t k : order_) {
                const OcclusionEntry& occ = specialStates_[k].occ;
                const std::size_t row0 = std::max<std::size_t>(occ.row0, firstRow);
                const std::size_t row1 = std::min<std::size_t>(occ.row1 + std::size_t{1}, endRow);
                for (std::size_t row = row0; row < row1; ++row) {
                    for (int col = occ.col0; col <= occ.col1; ++col) {
                        auto& steps = binSteps_[row * kOcclusionColumns + col];
                        const float current = steps.empty() ? kNoDepth : steps.back().depth;
                        if (occ.depth < current) steps.push_back({occ.distanceSq, occ.depth});
                    }
                }
            }
        };
        crew.run(kOcclusionRows, parallel ? 1 : kOcclusionRows, fillRows);
    }
    auto occluded = [&](const OcclusionEntry& occ) {
        if (!occ.tested || occ.occluder || occ.exempt) return false;
        if (occ.col0 > occ.col1 || occ.row0 > occ.row1) return false;
        const float threshold = occ.depth - 0.01f;
        for (int row = occ.row0; row <= occ.row1; ++row) {
            for (int col = occ.col0; col <= occ.col1; ++col) {
                const auto& steps = binSteps_[static_cast<std::size_t>(row) * kOcclusionColumns + col];
                // The bin's depth after every occluder nearer than this item.
                const auto after =
                    std::lower_bound(steps.begin(), steps.end(), occ.distanceSq,
                                     [](const BinStep& step, float distanceSq) { return step.distanceSq < distanceSq; });
                if (after == steps.begin() || !(std::prev(after)->depth < threshold)) return false;
            }
        }
        return true;
    };

    // The main pass: the candidate copies, the visibility of every other
    // item, the occlusion test, and per block the visible items in order,
    // cut into runs of neighbours bound for the same batch (a shared item
    // whose key equals the one before it joins that one's run). Only a run's
    // first item keeps its batch key and the key's hash, so the ordered batch
    // assignment below reads one entry per run, not per item.
    const std::size_t itemBlock = passBlock(parallel, count, kMinItemBlock);
    const std::size_t itemBlocks = (count + itemBlock - 1) / itemBlock;
    visibleInBlock_.assign(itemBlocks, 0);
    runsInBlock_.assign(itemBlocks, 0);
    crew.run(count, itemBlock, [&](std::size_t begin, std::size_t end) {
        std::uint32_t* list = visibleList_.data() + begin;
        std::uint32_t* runs = runStart_.data() + begin;
        std::uint32_t listed = 0;
        std::uint32_t runCount = 0;
        // The key of the last listed item when it was shared.
        bool lastShared = false;
        BatchKey lastKey;
        for (std::size_t i = begin; i < end; ++i) {
            const DrawItem& item = *sources_[i];
            if (copiesInPass) {
                allItems[i] = item;
                allItems[i].itemId = static_cast<std::uint32_t>(i + 1);
            } else if (!parallel) {
                allItems.emplace_back(item).itemId = static_cast<std::uint32_t>(i + 1);
            }
            // Only the special items' results were kept; every other item's
            // stay here, and only a visible item's state is stored.
            ItemTest test;
            const bool testedEarlier = special(item);
            if (testedEarlier) {
                test.state = states_[i];
                test.occ = occlusion_[i];
                test.visible = visible_[i];
            } else {
                // With no occluder on screen nothing is hidden: no bins needed.
                testItem(item, test, occlusionTest);
            }
            if (!test.visible) continue;
            if (occlusionTest && occluded(test.occ)) continue;
            if (!testedEarlier) states_[i] = test.state;
            const ItemState& st = test.state;
            const std::size_t at = begin + listed;
            if (st.shared) {
                BatchKey key = makeBatchKey(item);
                key.mesh = st.mesh;
                // Only a run's first key is hashed, for the table.
                if (lastShared && lastKey == key) {
                    list[listed++] = static_cast<std::uint32_t>(i);
                    continue;
                }
                keys_[at] = key;
                keyHashes_[at] = hashBatchKey(key);
                lastKey = key;
            }
            lastShared = st.shared != 0;
            listShared_[at] = st.shared;
            runs[runCount++] = listed;
            list[listed++] = static_cast<std::uint32_t>(i);
        }
        visibleInBlock_[begin / itemBlock] = listed;
        runsInBlock_[begin / itemBlock] = runCount;
    });

    // The draw list: every visible item has its slot from its block's place
    // and its own; sized only now, since occlusion often hides most of the
    // frustum's items.
    blockSlot_.resize(itemBlocks + 1);
    blockSlot_[0] = 0;
    for (std::size_t b = 0; b < itemBlocks; ++b) blockSlot_[b + 1] = blockSlot_[b] + visibleInBlock_[b];
    const std::size_t visibleCount = blockSlot_[itemBlocks];
    // The list position just past run r of block b: the next run's start, or
    // the block's end for its last run.
    auto runEnd = [&](std::size_t b, std::uint32_t r) -> std::uint32_t {
        return r + 1 < runsInBlock_[b] ? runStart_[b * itemBlock + r + 1] : visibleInBlock_[b];
    };
    // A copy of working item i as drawn: its id, chosen mesh and shadow flag.
    auto drawnCopy = [&](DrawItem& drawn, std::uint32_t i) {
        const DrawItem& item = *sources_[i];
        const ItemState& st = states_[i];
        drawn = item;
        drawn.itemId = i + 1;
        drawn.mesh = st.mesh;
        drawn.lodEnabled = st.lodEnabled != 0;
        drawn.castsShadow = st.castsShadow && st.distance <= frame.shadowDistance && item.shadowWeight > 0.0f;
    };
    // As for the candidates: without blank items made ahead (a large
    // scene's first frame), a helper copy-makes the draw list in order
    // beside the passes; nothing below reads it.
    const bool drawsInPass = !parallel || drawStock_.ready();
    SideTask drawTask;
    if (!drawsInPass) {
        drawItems.reserve(visibleCount);
        drawTask.start(crew, [&] {
            for (std::size_t b = 0; b < itemBlocks; ++b) {
                const std::uint32_t* listed = visibleList_.data() + b * itemBlock;
                for (std::uint32_t k = 0; k < visibleInBlock_[b]; ++k) drawnCopy(drawItems.emplace_back(), listed[k]);
            }
        });
    } else if (parallel) {
        drawItems = drawStock_.take(visibleCount);
    } else {
        drawItems.resize(visibleCount, blankDrawItem());
    }

    // Batch assignment, in working order, on the caller while the helpers
    // fill the draw list: the visible items as drawn (scattered items, so
    // each block asks for a few ahead).
    auto fillDrawList = [&](std::size_t firstBlock, std::size_t endBlock) {
        if (!drawsInPass) return;
        for (std::size_t b = firstBlock; b < endBlock; ++b) {
            const std::uint32_t* listed = visibleList_.data() + b * itemBlock;
            const std::uint32_t n = visibleInBlock_[b];
            for (std::uint32_t k = 0; k < n; ++k) {
                if (k + kScatteredPrefetch < n) prefetchItem(*sources_[listed[k + kScatteredPrefetch]]);
                drawnCopy(drawItems[blockSlot_[b] + k], listed[k]);
            }
        }
    };
    // One entry per run: its batch, then its first member's place among
    // the batches' members. The member lists of the largest batches are
    // made beside the rest by a helper that has ended its blocks (their
    // storage reserved here, on the caller's heap), so the caller is not
    // left to fill them alone.
    SideTask largeBatches;
    auto assignBatches = [&] {
        if (batchTable_.empty()) batchTable_.assign(1024, -1);
        std::fill(batchTable_.begin(), batchTable_.end(), -1);
        batchTableUsed_ = 0;
        batchFirst_.clear();
        batchCount_.clear();
        std::uint32_t lastSharedBatch = 0;
        std::size_t lastShared = count;  // list position of the last shared run, none yet
        for (std::size_t b = 0; b < itemBlocks; ++b) {
            const std::size_t first = b * itemBlock;
            const std::uint32_t runs = runsInBlock_[b];
            for (std::uint32_t r = 0; r < runs; ++r) {
                const std::uint32_t start = runStart_[first + r];
                const std::uint32_t length = runEnd(b, r) - start;
                const std::size_t at = first + start;
                auto batch = static_cast<std::uint32_t>(batchFirst_.size());
                if (listShared_[at]) {
                    // A run that goes on from the previous block's last one
                    // skips the table.
                    if (lastShared != count && keyHashes_[lastShared] == keyHashes_[at] &&
                        keys_[lastShared] == keys_[at]) {
                        batch = lastSharedBatch;
                    } else {
                        batch = findOrAddSharedBatch(at, batch);
                    }
                    lastShared = at;
                    lastSharedBatch = batch;
                }
                if (batch == batchFirst_.size()) {
                    batchFirst_.push_back(static_cast<std::uint32_t>(at));
                    batchCount_.push_back(0);
                }
                batchCount_[batch] += length;
                runBatch_[first + r] = batch;
            }
        }
        const std::size_t batchTotal = batchFirst_.size();
        batchOffset_.assign(batchTotal + 1, 0);
        for (std::size_t b = 0; b < batchTotal; ++b) batchOffset_[b + 1] = batchOffset_[b] + batchCount_[b];
        result.batches.resize(batchTotal);
        bool anyLarge = false;
        for (std::size_t b = 0; b < batchTotal; ++b) {
            if (batchCount_[b] < kLargeBatch) continue;
            result.batches[b].transforms.reserve(batchCount_[b]);
            result.batches[b].instanceIds.reserve(batchCount_[b]);
            anyLarge = true;
        }
        if (anyLarge) {
            largeBatches.start(crew, [this, &result, batchTotal] {
                for (std::size_t b = 0; b < batchTotal; ++b) {
                    const std::uint32_t members = batchOffset_[b + 1] - batchOffset_[b];
                    if (members < kLargeBatch) continue;
                    result.batches[b].transforms.resize(members);
                    result.batches[b].instanceIds.resize(members);
                }
            });
        }
    };
    crew.runBeside(itemBlocks, parallel ? kDrawListBlocks : std::max<std::size_t>(itemBlocks, 1), fillDrawList,
                   assignBatches);

    const std::size_t batchTotal = batchFirst_.size();
    for (std::size_t b = 0; b < batchTotal; ++b) batchCount_[b] = batchOffset_[b];  // fill cursors
    for (std::size_t b = 0; b < itemBlocks; ++b) {
        const std::size_t first = b * itemBlock;
        const std::uint32_t runs = runsInBlock_[b];
        for (std::uint32_t r = 0; r < runs; ++r) {
            const std::uint32_t length = runEnd(b, r) - runStart_[first + r];
            std::uint32_t& cursor = batchCount_[runBatch_[first + r]];
            runMember_[first + r] = cursor;
            cursor += length;
        }
    }

    forEach(crew, batchTotal, kMinBatchBlock, [&](std::size_t b) {
        RenderBatch& batch = result.batches[b];
        drawnCopy(batch.item, visibleList_[batchFirst_[b]]);
        const std::uint32_t members = batchOffset_[b + 1] - batchOffset_[b];
        if (members >= kLargeBatch) return;
        batch.transforms.resize(members);
        batch.instanceIds.resize(members);
    });
    largeBatches.finish();
    // The members block by block of the main pass, run by run, so that a
    // batch holding most of the frame is not filled by one thread alone.
    crew.run(itemBlocks, parallel ? 1 : std::max<std::size_t>(itemBlocks, 1), [&](std::size_t firstBlock,
                                                                               std::size_t endBlock) {
        for (std::size_t b = firstBlock; b < endBlock; ++b) {
            const std::size_t first = b * itemBlock;
            const std::uint32_t runs = runsInBlock_[b];
            const std::uint32_t* listed = visibleList_.data() + first;
            for (std::uint32_t r = 0; r < runs; ++r) {
                const std::uint32_t start = runStart_[first + r];
                const std::uint32_t stop = runEnd(b, r);
                const std::uint32_t batchIndex = runBatch_[first + r];
                RenderBatch& batch = result.batches[batchIndex];
                glm::mat4* transforms = batch.transforms.data() + (runMember_[first + r] - batchOffset_[batchIndex]);
                std::uint32_t* ids = batch.instanceIds.data() + (runMember_[first + r] - batchOffset_[batchIndex]);
                for (std::uint32_t k = start; k < stop; ++k) {
                    *transforms++ = sources_[listed[k]]->model;
                    *ids++ = listed[k] + 1;
                }
            }
        }
    });

    // Light grid: from the side task, or built here, or the empty grid when off.
    if (gridTask.started()) {
        gridTask.finish();
    } else if (frame.clusteredLights) {
        result.lightGrid = buildClusteredLightGrid(out);
    } else {
        result.lightGrid = ClusteredLightGrid{0, 0, 0, {}};
    }
    copyTask.finish();
    drawTask.finish();
    if (parallel) {
        // The next frame's blank items, made while the helpers are still
        // awake in the crew, so queuing them wakes nobody.
        candidateStock_.refill(*jobs, count);
        drawStock_.refill(*jobs, visibleCount);
    }
    // A pooled frame whose blank items were not made ahead (the first ones)
    // pays for making them here and would make the pool look dearer than it is.
    if (pooled && (!parallel || stockWasReady)) {
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - started;
        parallelChoice.record(parallel, frameItems, spent.count());
    }
    return result;
}

} // namespace halvek
