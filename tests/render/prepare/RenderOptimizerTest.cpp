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

// An occluder hides only what lies wholly behind its farthest point and
// within what it covers on screen.
TEST_F(RenderOptimizerTest, OccluderHidesOnlyWhatIsWhollyBehindAndCovered) {
    struct Case {
        const char* what;
        glm::vec3 position;
        float radius;
        bool hidden;
    };
    const Case cases[] = {
        {"far behind the middle", {0, 0, -60}, 1.0f, true},
        {"just behind its far side", {0, 0, -13.6f}, 0.5f, true},
        {"before its surface, beside its middle", {2.0f, 0, -7.5f}, 0.2f, false},
        {"behind, past its outline in its rectangle's corner", {7.6f, 7.6f, -30}, 0.3f, false},
    };
    for (const Case& c : cases) {
        RenderFrame frame = cameraFrame();
        DrawItem ball = itemAt({0, 0, -10}, 3.0f);
        ball.occluder = true;
        frame.drawItems = {ball, itemAt(c.position, c.radius)};
        const PreparedRenderFrame p = optimizer.prepare(frame);
        const std::vector<std::uint32_t> expected =
            c.hidden ? std::vector<std::uint32_t>{1} : std::vector<std::uint32_t>{1, 2};
        EXPECT_EQ(visibleIds(p), expected) << c.what;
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
// one grid of depth bins. An item touches every bin its sphere's exact screen
// extent reaches and stands at its nearest distance; an occluder (solid
// through its sphere) covers the bins wholly inside the square inscribed in
// the image of its disc facing the camera, and stands at its farthest distance.
std::vector<std::uint32_t> referenceOcclusion(const RenderFrame& frame, const std::vector<DrawItem>& visible) {
    const glm::dmat4 m(frame.viewProjection);
    const glm::dvec3 ax(m[0][0], m[1][0], m[2][0]), ay(m[0][1], m[1][1], m[2][1]), aw(m[0][3], m[1][3], m[2][3]);
    const glm::dvec3 n = glm::normalize(aw);
    const glm::dvec3 e1 = glm::normalize(glm::cross(n, glm::dvec3(0, 1, 0)));
    const glm::dvec3 e2 = glm::cross(n, e1);
    const double j[4] = {glm::dot(ax, e1), glm::dot(ax, e2), glm::dot(ay, e1), glm::dot(ay, e2)};
    const double trace = j[0] * j[0] + j[1] * j[1] + j[2] * j[2] + j[3] * j[3];
    const double det = j[0] * j[3] - j[1] * j[2];
    const double discScale = std::sqrt((trace - std::sqrt(trace * trace - 4 * det * det)) / 2);
    std::vector<const DrawItem*> order;
    for (const DrawItem& item : visible) order.push_back(&item);
    auto distSq = [&](const DrawItem* d) {
        const glm::vec3 v = drawItemCentre(*d) - frame.cameraPosition;
        return glm::dot(v, v);
    };
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return distSq(a) < distSq(b); });
    std::vector<double> bins(48 * 27, std::numeric_limits<double>::infinity());
    std::set<std::uint32_t> hidden;
    auto cell = [](double v, int n) { return std::clamp(static_cast<int>(std::floor(v)), 0, n - 1); };
    for (const DrawItem* d : order) {
        if (d->sky) continue;
        const glm::dvec3 c(drawItemCentre(*d));
        const glm::dvec4 clip = m * glm::dvec4(c, 1.0);
        const double radius = drawItemBoundingRadius(*d);
        const double distance = glm::distance(glm::dvec3(frame.cameraPosition), c);
        if (d->occluder) {
            if (!(clip.w > 0.0001)) continue;
            const double half = radius * discScale / clip.w / std::sqrt(2.0);
            const double x = clip.x / clip.w, y = clip.y / clip.w;
            const int c0 = std::max(static_cast<int>(std::ceil(((x - half) * 0.5 + 0.5) * 48)), 0);
            const int c1 = std::min(static_cast<int>(std::floor(((x + half) * 0.5 + 0.5) * 48)), 48) - 1;
            const int r0 = std::max(static_cast<int>(std::ceil(((y - half) * 0.5 + 0.5) * 27)), 0);
            const int r1 = std::min(static_cast<int>(std::floor(((y + half) * 0.5 + 0.5) * 27)), 27) - 1;
            for (int row = r0; row <= r1; ++row)
                for (int col = c0; col <= c1; ++col)
                    bins[row * 48 + col] = std::min(bins[row * 48 + col], distance + radius);
            continue;
        }
        // Screen extent t of the sphere on one axis: the planes x - t w = 0
        // touching it, (X - tW)^2 = r^2 |a - t b|^2.
        const double qa = clip.w * clip.w - radius * radius * glm::dot(aw, aw);
        if (!(clip.w > 0.0001) || !(qa > 0)) continue;
        auto extent = [&](double value, const glm::dvec3& a, int count, int& first, int& last) {
            const double qb = value * clip.w - radius * radius * glm::dot(a, aw);
            const double qc = value * value - radius * radius * glm::dot(a, a);
            const double root = std::sqrt(std::max(qb * qb - qa * qc, 0.0));
            first = cell(((qb - root) / qa * 0.5 + 0.5) * count, count);
            last = cell(((qb + root) / qa * 0.5 + 0.5) * count, count);
        };
        int c0, c1, r0, r1;
        extent(clip.x, ax, 48, c0, c1);
        extent(clip.y, ay, 27, r0, r1);
        bool occluded = true;
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col) occluded = occluded && bins[row * 48 + col] < distance - radius - 0.01;
        const bool exempt = std::max(distance - radius, 0.0) < frame.occlusionExemptDistance ||
                            radius > frame.occlusionExemptRadius;
        if (occluded && !exempt) hidden.insert(d->itemId);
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

// A camera of the random scenes below, kept in double precision for the
// ray cast: its place, its axes (right, up, back) and its frustum as the
// slopes x / depth and y / depth of its sides at depths near to far.
struct SceneCamera {
    glm::dvec3 eye{0.0};
    glm::dmat3 axes{1.0};
    double left = -1, right = 1, bottom = -1, top = 1, nearDepth = 0.1, farDepth = 100;

    glm::dvec3 toView(const glm::dvec3& world) const { return glm::transpose(axes) * (world - eye); }
    glm::dvec3 toWorld(const glm::dvec3& view) const { return eye + axes * view; }

    glm::mat4 viewProjection() const {
        const glm::dmat4 projection = glm::frustum(left * nearDepth, right * nearDepth, bottom * nearDepth,
                                                   top * nearDepth, nearDepth, farDepth);
        glm::dmat4 view(glm::transpose(axes));
        view[3] = glm::dvec4(-(glm::transpose(axes) * eye), 1.0);
        return glm::mat4(projection * view);
    }

    bool inFrustum(const glm::dvec3& world) const {
        const glm::dvec3 v = toView(world);
        const double depth = -v.z;
        constexpr double kInside = 1e-6;  // clear of the sides, where rounding decides
        return depth > nearDepth * (1 + kInside) && depth < farDepth * (1 - kInside) &&
               v.x > (left + kInside) * depth && v.x < (right - kInside) * depth &&
               v.y > (bottom + kInside) * depth && v.y < (top - kInside) * depth;
    }

    // Whether the ray from the eye to `point` passes through the sphere
    // where the sphere is drawn: between the near and far planes, before
    // the point. Grazing counts as passing through.
    bool blocks(const glm::dvec3& centre, double radius, const glm::dvec3& point) const {
        const glm::dvec3 ray = point - eye;
        const double a = glm::dot(ray, ray);
        const glm::dvec3 toCentre = centre - eye;
        const double b = glm::dot(ray, toCentre);
        const double r = radius * (1 + 1e-6);
        const double disc = b * b - a * (glm::dot(toCentre, toCentre) - r * r);
        if (disc < 0) return false;
        const double root = std::sqrt(disc);
        const double pointDepth = -toView(point).z;
        const double from = std::max({(b - root) / a, nearDepth / pointDepth, 0.0});
        const double to = std::min({(b + root) / a, farDepth / pointDepth, 1.0});
        return from <= to;
    }
};

// Random cameras: turned every way, rolled, pitched, with fields of view
// from narrow to very wide, off-axis frusta and near planes from close to
// far. Half the scenes scatter items through the view: most in front, some
// occluders across the near plane, some items across the camera's own plane
// and some about the far plane. The other half stand a wall of occluders
// before a wide, off-axis camera and put items large for their distance
// behind it and about its edges, where a footprint drawn a little too small
// or in the wrong place shows, and items across the camera's plane beside it.
struct RandomScene {
    SceneCamera camera;
    RenderFrame frame;
    std::vector<glm::dvec3> centres;
    std::vector<double> radii;

    RandomScene(std::mt19937& rng, bool wall) : rng_(rng) {
        const double x = uniform(-50, 50), y = uniform(-10, 10), z = uniform(-50, 50);
        camera.eye = glm::dvec3(x, y, z);
        const double yaw = uniform(-3.2, 3.2), pitch = uniform(-1.5, 1.5);
        const double roll = rng_() % 3 == 0 ? 0.0 : uniform(-3.2, 3.2);
        const glm::dmat4 turn = glm::rotate(glm::rotate(glm::rotate(glm::dmat4(1.0), yaw, glm::dvec3(0, 1, 0)), pitch,
                                                        glm::dvec3(1, 0, 0)),
                                            roll, glm::dvec3(0, 0, 1));
        camera.axes = glm::dmat3(turn);
        const bool wide = wall || rng_() % 2 == 0;
        const double slopeY = std::tan(0.5 * (wide ? uniform(0.8, 2.8) : uniform(0.1, 0.8)));
        const double slopeX = slopeY * uniform(0.5, 2.5);
        const bool offAxis = wall || rng_() % 2 == 0;
        const double shiftX = offAxis ? uniform(-0.95, 0.95) : 0.0, shiftY = offAxis ? uniform(-0.95, 0.95) : 0.0;
        camera.left = slopeX * (shiftX - 1);
        camera.right = slopeX * (shiftX + 1);
        camera.bottom = slopeY * (shiftY - 1);
        camera.top = slopeY * (shiftY + 1);
        camera.nearDepth = std::exp(uniform(std::log(0.05), std::log(4.0)));
        camera.farDepth = camera.nearDepth * uniform(20, 400);
        frame.viewProjection = camera.viewProjection();
        frame.cameraPosition = glm::vec3(camera.eye);
        frame.nearPlane = static_cast<float>(camera.nearDepth);
        frame.farPlane = static_cast<float>(camera.farDepth);
        frame.levelOfDetail = false;
        if (wall) {
            addWall();
        } else {
            addScattered();
        }
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    // The view-space point at screen position (u, v) (-1 to 1 across the
    // screen) and `depth`.
    glm::dvec3 atScreen(double u, double v, double depth) const {
        return glm::dvec3(depth * (camera.left + (camera.right - camera.left) * (u + 1) / 2),
                          depth * (camera.bottom + (camera.top - camera.bottom) * (v + 1) / 2), -depth);
    }

    void add(const glm::dvec3& view, double radius, bool occluder) {
        centres.push_back(camera.toWorld(view));
        radii.push_back(radius);
        DrawItem item = itemAt(glm::vec3(centres.back()), static_cast<float>(radius));
        item.occluder = occluder;
        item.itemId = static_cast<std::uint32_t>(frame.drawItems.size() + 1);
        frame.drawItems.push_back(item);
    }

    // A sphere across the camera's plane, beside the camera: anywhere
    // around it, or nearly touching the eye from above, below or a side.
    void addBesideTheCamera(double most, bool occluder) {
        const double radius = uniform(0.1, 1.0) * most;
        double depth = uniform(-1, 1) * radius, aside = uniform(1.05, 3.0) * radius, angle = uniform(0, 6.2832);
        if (rng_() % 2 == 0) {
            depth = uniform(0.2, 0.95) * radius;
            aside = uniform(std::sqrt(radius * radius - depth * depth), radius);
            angle = static_cast<double>(rng_() % 4) * 1.5708 + uniform(-0.1, 0.1);
        }
        add(glm::dvec3(aside * std::cos(angle), aside * std::sin(angle), -depth), radius, occluder);
    }

    void addScattered() {
        const double n = camera.nearDepth, f = camera.farDepth, span = std::min(f - n, 40 * n + 30);
        for (int i = 0; i < 120; ++i) {
            const bool occluder = rng_() % 3 == 0;
            const double u = uniform(-1.4, 1.4), v = uniform(-1.4, 1.4);
            switch (rng_() % 10) {
                case 0:  // across the near plane, or just before it
                    add(atScreen(u, v, uniform(0.05, 1.5) * n), uniform(0.3, 3.0) * n, occluder);
                    break;
                case 1: addBesideTheCamera(0.5 * span, occluder); break;
                case 2:  // about the far plane
                    add(atScreen(u, v, uniform(0.8, 1.3) * f), uniform(0.01, 0.2) * f, occluder);
                    break;
                default: {
                    const double depth = n + std::pow(uniform(0, 1), 2) * span;
                    add(atScreen(u, v, depth), uniform(0.01, occluder ? 0.9 : 0.3) * depth, occluder);
                    break;
                }
            }
        }
    }

    void addWall() {
        const double depth = camera.nearDepth * uniform(2, 20);
        // A grid of spheres over much of the screen, at most 16 x 16, their
        // footprints about as wide as the grid's spacing: close enough to
        // cover the grid whole, or leaving gaps. The narrower way across the
        // screen sets a sphere's footprint. Each side of the wall lies on the
        // screen or past its edge.
        double edge[4];  // left, right, bottom, top
        for (int side = 0; side < 4; ++side) {
            const double sign = side % 2 == 0 ? -1.0 : 1.0;
            edge[side] = sign * (rng_() % 2 == 0 ? uniform(1.0, 1.3) : uniform(-0.1, 0.8));
        }
        const double spacing =
            std::max({uniform(0.04, 0.15), (edge[1] - edge[0]) / 15, (edge[3] - edge[2]) / 15});
        const double slope = std::max(camera.right - camera.left, camera.top - camera.bottom) / 2;
        const double radius = uniform(0.8, 1.3) * (spacing + 0.09) * depth * slope / std::sqrt(2.0);
        for (double u = edge[0]; u <= edge[1]; u += spacing) {
            for (double v = edge[2]; v <= edge[3]; v += spacing) add(atScreen(u, v, depth), radius, true);
        }
        // Items behind it, large for their distance, reaching over one of
        // its edges by a little or a lot.
        for (int i = 0; i < 50; ++i) {
            const double behind = depth * uniform(2.5, 10);
            const int side = static_cast<int>(rng_() % 4);
            const double inward = side % 2 == 0 ? 1.0 : -1.0;
            const double across = edge[side] + inward * uniform(-0.2, 0.8);
            const double along = uniform(edge[side < 2 ? 2 : 0], edge[side < 2 ? 3 : 1]);
            add(side < 2 ? atScreen(across, along, behind) : atScreen(along, across, behind),
                uniform(0.15, 0.7) * behind, false);
        }
        for (int i = 0; i < 20; ++i) addBesideTheCamera(20 * depth, false);
    }

    std::mt19937& rng_;

public:
    // Whether some point of the item's sphere inside the frustum is reached
    // by a ray from the eye that no occluder's sphere stops.
    bool seen(std::size_t index) const {
        const glm::dvec3 c = centres[index];
        const double r = radii[index];
        // Only occluders that overlap the item as seen from the eye can stop
        // a ray to it.
        std::vector<std::size_t> occluders;
        const glm::dvec3 toItem = c - camera.eye;
        const double itemDistance = glm::length(toItem);
        for (std::size_t j = 0; j < centres.size(); ++j) {
            if (!frame.drawItems[j].occluder) continue;
            const glm::dvec3 toOccluder = centres[j] - camera.eye;
            const double distance = glm::length(toOccluder);
            if (distance > radii[j] && itemDistance > r) {
                const double cosine = glm::dot(toItem, toOccluder) / (itemDistance * distance);
                const double apart = std::acos(std::clamp(cosine, -1.0, 1.0));
                if (apart > std::asin(radii[j] / distance) + std::asin(r / itemDistance) + 1e-6) continue;
            }
            occluders.push_back(j);
        }
        constexpr int kPoints = 96;
        for (int k = 0; k <= kPoints; ++k) {
            glm::dvec3 p = c;  // the centre, then points spread over the sphere
            if (k < kPoints) {
                const double up = 1.0 - (k + 0.5) * 2.0 / kPoints;
                const double around = k * 2.399963;
                const double ring = std::sqrt(1.0 - up * up);
                p += r * glm::dvec3(ring * std::cos(around), up, ring * std::sin(around));
            }
            if (!camera.inFrustum(p)) continue;
            bool blocked = false;
            for (std::size_t j : occluders) {
                blocked = blocked || (j != index && camera.blocks(centres[j], radii[j], p));
            }
            if (!blocked) return true;
        }
        return false;
    }
};

// No item that the camera sees is hidden, checked by casting rays from the
// eye to points of each hidden item against every occluder's sphere, where
// it is drawn, without the grid or the rule's arithmetic.
TEST_F(RenderOptimizerTest, NoHiddenItemIsSeenByARayFromTheCamera) {
    std::mt19937 rng(2024);
    std::size_t hiddenCount = 0;
    for (int scene = 0; scene < 600; ++scene) {
        RandomScene s(rng, scene % 2 == 1);
        s.frame.occlusionCulling = false;
        const std::vector<std::uint32_t> open = visibleIds(optimizer.prepare(s.frame));
        s.frame.occlusionCulling = true;
        const std::vector<std::uint32_t> shown = visibleIds(optimizer.prepare(s.frame));
        for (const std::uint32_t id : open) {
            if (std::binary_search(shown.begin(), shown.end(), id)) continue;
            ++hiddenCount;
            ASSERT_FALSE(s.seen(id - 1)) << "scene " << scene << ": item " << id << " is hidden but seen";
        }
    }
    EXPECT_GT(hiddenCount, 2000u);  // the scenes do hide things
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
