// Frame preparation edge cases: static cache, culling, level of detail,
// proxies, occlusion, shadows and batching.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "render/prepare/FrameGeometry.h"
#include "render/prepare/RenderOptimizer.h"
#include "tests/render/prepare/PrepareFixture.h"

namespace halvek {
namespace {

using testing::cameraFrame;
using testing::itemAt;

std::vector<std::uint32_t> visibleIds(const PreparedRenderFrame& p) {
    std::vector<std::uint32_t> ids;
    for (const DrawItem& item : p.frame.drawItems) ids.push_back(item.itemId);
    return ids;
}

class RenderOptimizerTest : public ::testing::Test {
protected:
    RenderOptimizer optimizer{2};
};

TEST_F(RenderOptimizerTest, EmptyFrameGivesNoBatchesAndAnEmptyFullSizeGrid) {
    const PreparedRenderFrame p = optimizer.prepare(cameraFrame());
    EXPECT_TRUE(p.batches.empty());
    EXPECT_TRUE(p.allItems.empty());
    EXPECT_EQ(p.lightGrid.tilesX, 16u);
    EXPECT_EQ(p.lightGrid.tilesY, 9u);
    EXPECT_EQ(p.lightGrid.slices, 24u);
    ASSERT_EQ(p.lightGrid.clusters.size(), 3456u);
    for (const auto& list : p.lightGrid.clusters) EXPECT_TRUE(list.empty());
}

TEST_F(RenderOptimizerTest, ResultCarriesTheFrameSettingsAndGameBlock) {
    RenderFrame frame = cameraFrame();
    frame.windowTitle = "t";
    frame.clearColor = glm::vec4(1, 2, 3, 4);
    frame.viewport = {1, 2, 3, 4};
    frame.sceneRevision = 9;
    frame.deviceLocalGeometry = false;
    frame.lights.push_back(testing::lightAt({0, 0, -5}, 1));
    frame.game.hudVisible = true;
    frame.game.networkStatus = "ONLINE";
    const PreparedRenderFrame p = optimizer.prepare(frame);
    EXPECT_EQ(p.frame.windowTitle, "t");
    EXPECT_EQ(p.frame.clearColor, frame.clearColor);
    EXPECT_EQ(p.frame.viewport, frame.viewport);
    EXPECT_EQ(p.frame.viewProjection, frame.viewProjection);
    EXPECT_EQ(p.frame.sceneRevision, 9u);
    EXPECT_FALSE(p.frame.deviceLocalGeometry);
    EXPECT_EQ(p.frame.lights.size(), 1u);
    EXPECT_TRUE(p.frame.game.hudVisible);
    EXPECT_EQ(p.frame.game.networkStatus, "ONLINE");
}

TEST_F(RenderOptimizerTest, StaticCacheKeepsItsCopiesUntilTheRevisionChanges) {
    RenderFrame frame = cameraFrame();
    frame.sceneRevision = 1;
    DrawItem stat = itemAt({0, 0, -10});
    stat.isStatic = true;
    stat.color = glm::vec4(1, 0, 0, 1);
    DrawItem dyn = itemAt({2, 0, -10});
    frame.drawItems = {stat, dyn};

    PreparedRenderFrame p = optimizer.prepare(frame);
    ASSERT_EQ(p.allItems.size(), 2u);
    // Dynamic items first, then the cache; ids follow the working order.
    EXPECT_FALSE(p.allItems[0].isStatic);
    EXPECT_TRUE(p.allItems[1].isStatic);
    EXPECT_EQ(p.allItems[0].itemId, 1u);
    EXPECT_EQ(p.allItems[1].itemId, 2u);

    frame.drawItems[0].color = glm::vec4(0, 1, 0, 1);
    p = optimizer.prepare(frame);
    EXPECT_EQ(p.allItems[1].color, glm::vec4(1, 0, 0, 1));

    frame.sceneRevision = 2;
    p = optimizer.prepare(frame);
    EXPECT_EQ(p.allItems[1].color, glm::vec4(0, 1, 0, 1));

    // With the cache off every item comes from the frame, in frame order.
    frame.staticCache = false;
    p = optimizer.prepare(frame);
    EXPECT_TRUE(p.allItems[0].isStatic);
}

TEST_F(RenderOptimizerTest, DistanceFrustumAndSkyCulling) {
    struct Case {
        const char* what;
        DrawItem item;
        float drawDistance;
        bool frustum;
        bool visible;
    };
    DrawItem sky = itemAt({0, 0, 50});
    sky.sky = true;
    const Case cases[] = {
        {"exactly at draw distance", itemAt({0, 0, -50}), 49.0f, true, true},
        {"just beyond draw distance", itemAt({0, 0, -50}), 48.9f, true, false},
        {"draw distance 0 disables", itemAt({0, 0, -450}), 0.0f, true, true},
        {"behind the camera", itemAt({0, 0, 10}), 0.0f, true, false},
        {"behind, frustum off", itemAt({0, 0, 10}), 0.0f, false, true},
        {"sphere straddling the left plane", itemAt({-19, 0, -20}, 5.0f), 0.0f, true, true},
        {"far left outside", itemAt({-60, 0, -20}, 1.0f), 0.0f, true, false},
        {"sky behind the camera", sky, 1.0f, true, true},
    };
    for (const Case& c : cases) {
        RenderFrame frame = cameraFrame();
        frame.drawDistance = c.drawDistance;
        frame.frustumCulling = c.frustum;
        frame.drawItems = {c.item};
        const PreparedRenderFrame p = optimizer.prepare(frame);
        EXPECT_EQ(p.frame.drawItems.size(), c.visible ? 1u : 0u) << c.what;
    }
}

TEST_F(RenderOptimizerTest, LevelOfDetailPicksTheLastQualifyingMesh) {
    struct Case {
        const char* what;
        float distance;
        std::array<std::uint32_t, 3> meshes;
        float scale;
        bool frameLod;
        bool itemLod;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"near keeps own mesh", 10, {11, 12, 13}, 1.0f, true, true, 5},
        {"level 1", 25, {11, 12, 13}, 1.0f, true, true, 11},
        {"level 2 missing keeps level 1", 60, {11, 0, 13}, 1.0f, true, true, 11},
        {"level 3", 120, {11, 0, 13}, 1.0f, true, true, 13},
        {"scale doubles distances", 60, {11, 12, 13}, 2.0f, true, true, 11},
        {"scale floor 0.25", 30, {11, 12, 13}, 0.01f, true, true, 13},
        {"frame flag off", 120, {11, 12, 13}, 1.0f, false, true, 5},
        {"item flag off", 120, {11, 12, 13}, 1.0f, true, false, 5},
    };
    for (const Case& c : cases) {
        RenderFrame frame = cameraFrame();
        frame.lodDistanceScale = c.scale;
        frame.levelOfDetail = c.frameLod;
        DrawItem item = itemAt({0, 0, -c.distance}, 0.5f);
        item.mesh = 5;
        item.lodMeshes = c.meshes;
        item.lodEnabled = c.itemLod;
        frame.drawItems = {item};
        const PreparedRenderFrame p = optimizer.prepare(frame);
        ASSERT_EQ(p.frame.drawItems.size(), 1u) << c.what;
        EXPECT_EQ(p.frame.drawItems[0].mesh, c.expected) << c.what;
        EXPECT_EQ(p.allItems[0].mesh, 5u) << c.what;  // candidates stay unsubstituted
    }
}

TEST_F(RenderOptimizerTest, FarItemsOfOneProxyGroupMergeIntoTheFirst) {
    RenderFrame frame = cameraFrame();
    frame.occlusionCulling = false;
    for (float x : {-3.0f, 0.0f, 3.0f}) {
        DrawItem item = itemAt({x, 0, -200}, 0.5f);
        item.mesh = 4;
        item.proxyGroup = 7;
        item.proxyMesh = 99;
        frame.drawItems.push_back(item);
    }
    DrawItem nearItem = itemAt({0, 0, -20}, 0.5f);
    nearItem.mesh = 4;
    nearItem.proxyGroup = 7;
    nearItem.proxyMesh = 99;
    frame.drawItems.push_back(nearItem);

    const PreparedRenderFrame p = optimizer.prepare(frame);
    ASSERT_EQ(p.frame.drawItems.size(), 2u);
    EXPECT_EQ(p.frame.drawItems[0].itemId, 1u);
    EXPECT_EQ(p.frame.drawItems[0].mesh, 99u);
    EXPECT_EQ(p.frame.drawItems[1].itemId, 4u);
    EXPECT_EQ(p.frame.drawItems[1].mesh, 4u);

    frame.levelOfDetail = false;
    EXPECT_EQ(optimizer.prepare(frame).frame.drawItems.size(), 4u);
}

TEST_F(RenderOptimizerTest, OcclusionHidesItemsBehindOccludersUnlessExempt) {
    struct Case {
        const char* what;
        bool occluder;
        float exemptRadius;
        float exemptDistance;
        bool culling;
        std::vector<std::uint32_t> visible;
    };
    const Case cases[] = {
        {"hidden behind occluder", true, 100000.0f, 0.0f, true, {1, 3}},
        {"front item is no occluder", false, 100000.0f, 0.0f, true, {1, 2, 3}},
        {"large item exempt by radius", true, 1.5f, 0.0f, true, {1, 2, 3}},
        {"near item exempt by distance", true, 100000.0f, 60.0f, true, {1, 2, 3}},
        {"occlusion off", true, 100000.0f, 0.0f, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        RenderFrame frame = cameraFrame();
        frame.occlusionExemptRadius = c.exemptRadius;
        frame.occlusionExemptDistance = c.exemptDistance;
        frame.occlusionCulling = c.culling;
        DrawItem wall = itemAt({0, 0, -10}, 2.0f);
        wall.occluder = c.occluder;
        DrawItem hidden = itemAt({0, 0, -40}, 2.0f);
        DrawItem aside = itemAt({-25, 0, -40}, 1.0f);
        frame.drawItems = {wall, hidden, aside};
        const PreparedRenderFrame p = optimizer.prepare(frame);
        EXPECT_EQ(visibleIds(p), c.visible) << c.what;
    }
}

TEST_F(RenderOptimizerTest, OccluderBehindAnotherOccluderIsHiddenButStillWrites) {
    RenderFrame frame = cameraFrame();
    DrawItem front = itemAt({0, 0, -10}, 6.0f);
    front.occluder = true;
    DrawItem back = itemAt({0, 0, -40}, 2.0f);
    back.occluder = true;
    frame.drawItems = {back, front};
    const PreparedRenderFrame p = optimizer.prepare(frame);
    // An occluder is never removed by occlusion.
    EXPECT_EQ(visibleIds(p), (std::vector<std::uint32_t>{1, 2}));
}

// The occlusion pass walked literally: every visible item front to back over
// one grid of depth bins.
std::vector<std::uint32_t> referenceOcclusion(const RenderFrame& frame, const std::vector<DrawItem>& visible) {
    const glm::mat4& m = frame.viewProjection;
    const float projScale = std::max(std::abs(m[0][0]), std::abs(m[1][1]));
    std::vector<const DrawItem*> order;
    for (const DrawItem& item : visible) order.push_back(&item);
    auto distSq = [&](const DrawItem* d) {
        const glm::vec3 v = drawItemCentre(*d) - frame.cameraPosition;
        return glm::dot(v, v);
    };
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return distSq(a) < distSq(b); });
    std::vector<float> bins(48 * 27, std::numeric_limits<float>::infinity());
    std::set<std::uint32_t> hidden;
    auto cell = [](float v, int n) { return std::clamp(static_cast<int>(std::trunc(v)), 0, n - 1); };
    for (const DrawItem* d : order) {
        if (d->sky) continue;
        const glm::vec3 c = drawItemCentre(*d);
        const glm::vec4 clip = m * glm::vec4(c, 1.0f);
        if (!(clip.w > 0.0001f)) continue;
        const float radius = drawItemBoundingRadius(*d);
        const float r = radius * projScale / std::abs(clip.w);
        const float nx = clip.x / clip.w, ny = clip.y / clip.w;
        const int c0 = cell(((nx - r) * 0.5f + 0.5f) * 48, 48), c1 = cell(((nx + r) * 0.5f + 0.5f) * 48, 48);
        const int r0 = cell(((ny - r) * 0.5f + 0.5f) * 27, 27), r1 = cell(((ny + r) * 0.5f + 0.5f) * 27, 27);
        const float depth = clip.z / clip.w - r;
        bool occluded = true;
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x) occluded = occluded && bins[y * 48 + x] < depth - 0.01f;
        const float distance = glm::distance(frame.cameraPosition, c);
        const bool exempt = std::max(distance - radius, 0.0f) < frame.occlusionExemptDistance ||
                            radius > frame.occlusionExemptRadius;
        if (d->occluder) {
            for (int y = r0; y <= r1; ++y)
                for (int x = c0; x <= c1; ++x) bins[y * 48 + x] = std::min(bins[y * 48 + x], depth);
        } else if (occluded && !exempt) {
            hidden.insert(d->itemId);
        }
    }
    std::vector<std::uint32_t> ids;
    for (const DrawItem& item : visible) {
        if (!hidden.count(item.itemId)) ids.push_back(item.itemId);
    }
    return ids;
}

TEST_F(RenderOptimizerTest, OcclusionMatchesAFrontToBackWalkOnCrowdedScenes) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> x(-30.0f, 30.0f);
    std::uniform_real_distribution<float> z(-80.0f, -2.0f);
    for (int scene = 0; scene < 5; ++scene) {
        RenderFrame frame = cameraFrame();
        frame.levelOfDetail = false;
        frame.occlusionExemptDistance = scene == 4 ? 20.0f : 0.0f;
        for (int i = 0; i < 1500; ++i) {
            DrawItem item = itemAt({x(rng), x(rng) * 0.2f, z(rng)}, 0.2f + static_cast<float>(rng() % 30) * 0.1f);
            item.occluder = rng() % 6 == 0;
            item.sky = rng() % 300 == 0;
            frame.drawItems.push_back(item);
        }
        frame.occlusionCulling = false;
        const PreparedRenderFrame open = optimizer.prepare(frame);
        frame.occlusionCulling = true;
        const PreparedRenderFrame culled = optimizer.prepare(frame);
        const std::vector<std::uint32_t> expected = referenceOcclusion(frame, open.frame.drawItems);
        EXPECT_LT(expected.size(), open.frame.drawItems.size()) << scene;  // the scene does hide things
        EXPECT_EQ(visibleIds(culled), expected) << scene;
    }
}

TEST_F(RenderOptimizerTest, ShadowCastersNeedDistanceAndWeight) {
    struct Case {
        const char* what;
        float distance;
        float weight;
        bool sky;
        bool casts;
    };
    const Case cases[] = {
        {"inside shadow distance", 50, 1.0f, false, true},
        {"at shadow distance", 80, 1.0f, false, true},
        {"beyond shadow distance", 81, 1.0f, false, false},
        {"zero weight", 10, 0.0f, false, false},
        {"sky never casts", 10, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        RenderFrame frame = cameraFrame();
        DrawItem item = itemAt({0, 0, -c.distance}, 0.5f);
        item.shadowWeight = c.weight;
        item.sky = c.sky;
        frame.drawItems = {item};
        const PreparedRenderFrame p = optimizer.prepare(frame);
        ASSERT_EQ(p.frame.drawItems.size(), 1u) << c.what;
        EXPECT_EQ(p.frame.drawItems[0].castsShadow, c.casts) << c.what;
        EXPECT_EQ(p.batches[0].item.castsShadow, c.casts) << c.what;
    }
}

TEST_F(RenderOptimizerTest, BatchesShareOnlyIdenticalInstanceableItems) {
    RenderFrame frame = cameraFrame();
    frame.occlusionCulling = false;
    DrawItem a = itemAt({-2, 0, -10}, 0.5f);
    a.mesh = 3;
    DrawItem b = itemAt({2, 0, -10}, 0.5f);
    b.mesh = 3;
    DrawItem oneBitOff = a;
    oneBitOff.color.g = std::nextafter(a.color.g, 1.0f);
    DrawItem skinned = a;
    skinned.bonePalette = {glm::mat4(1.0f)};
    DrawItem skinned2 = skinned;
    DrawItem loner = a;
    loner.instanceable = false;
    frame.drawItems = {a, oneBitOff, b, skinned, skinned2, loner};

    PreparedRenderFrame p = optimizer.prepare(frame);
    ASSERT_EQ(p.batches.size(), 5u);
    EXPECT_EQ(p.batches[0].instanceIds, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(p.batches[0].transforms[1], b.model);
    EXPECT_EQ(p.batches[1].instanceIds, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(p.batches[2].instanceIds, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(p.batches[2].item.bonePalette.size(), 1u);
    EXPECT_EQ(p.batches[3].instanceIds, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(p.batches[4].instanceIds, (std::vector<std::uint32_t>{6}));

    frame.instancing = false;
    p = optimizer.prepare(frame);
    EXPECT_EQ(p.batches.size(), 6u);
}

TEST(BatchKeyOrder, MeshFirstThenTheRestLexicographically) {
    DrawItem a;
    DrawItem b;
    a.mesh = 1;
    b.mesh = 2;
    b.texture = 0;
    a.texture = 5;
    EXPECT_TRUE(batchKeyLess(makeBatchKey(a), makeBatchKey(b)));
    b.mesh = 1;
    EXPECT_TRUE(batchKeyLess(makeBatchKey(b), makeBatchKey(a)));
    b.texture = 5;
    EXPECT_FALSE(batchKeyLess(makeBatchKey(a), makeBatchKey(b)));
    EXPECT_FALSE(batchKeyLess(makeBatchKey(b), makeBatchKey(a)));
    b.sky = true;
    EXPECT_TRUE(batchKeyLess(makeBatchKey(a), makeBatchKey(b)));
}

TEST(FrameGeometry, CentreRadiusAndPlanes) {
    DrawItem item = itemAt({1, 2, 3}, 2.0f);
    item.model = glm::scale(item.model, glm::vec3(1.0f, 3.0f, 2.0f));
    item.boundsCenter = glm::vec3(0, 1, 0);
    EXPECT_EQ(drawItemCentre(item), glm::vec3(1, 5, 3));
    EXPECT_FLOAT_EQ(drawItemBoundingRadius(item), 6.0f);

    const auto planes = extractFrustumPlanes(glm::mat4(1.0f));
    // Identity: the unit clip cube; left plane x >= -1.
    EXPECT_EQ(planes[0], glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(planes[5], glm::vec4(0, 0, -1, 1));
}

TEST(RenderOptimizerPool, ResizesOnlyWhenTheCountChanges) {
    RenderOptimizer optimizer(2);
    EXPECT_EQ(optimizer.workerThreadCount(), 2u);
    const JobSystem* before = optimizer.jobs.get();
    optimizer.setWorkerCount(2);
    EXPECT_EQ(optimizer.jobs.get(), before);
    optimizer.setWorkerCount(3);
    EXPECT_EQ(optimizer.workerThreadCount(), 3u);
    EXPECT_EQ(optimizer.cachedSceneRevision, ~std::uint64_t{0});
}

} // namespace
} // namespace halvek
