// Preparing the same frames with the per-item work on the pool and on the
// caller alone gives identical visible items, batches and light grids.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "render/prepare/FrameGeometry.h"
#include "render/prepare/RenderOptimizer.h"
#include "tests/render/prepare/PrepareFixture.h"

namespace halvek {
namespace {

// Builds a seeded random frame, so one seed gives the same items and lights on every call. x
// spreads over ±120, y over ±12 and z over -100..20, so some items sit behind the camera. Radii
// are 0.3..3.3, with random mesh, texture, colour, static, instancing, occluder, LOD, proxy, bone,
// sky and shadow settings so every prepare stage has work.
RenderFrame randomFrame(std::uint32_t seed, std::size_t items, std::size_t lights) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-120.0f, 120.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    RenderFrame frame = testing::cameraFrame();
    frame.sceneRevision = 3;
    frame.drawDistance = 300.0f;
    for (std::size_t i = 0; i < items; ++i) {
        DrawItem item = testing::itemAt({pos(rng), pos(rng) * 0.1f, -std::abs(pos(rng)) + 20.0f}, 0.3f + unit(rng) * 3.0f);
        item.mesh = 1 + rng() % 8;
        item.texture = rng() % 3;
        item.color = glm::vec4(static_cast<float>(rng() % 4) * 0.25f, 0.5f, 0.5f, 1.0f);
        item.isStatic = rng() % 2 == 0;
        item.instanceable = rng() % 5 != 0;
        item.occluder = rng() % 10 == 0;
        item.lodMeshes = {20 + item.mesh, 0, 40 + item.mesh};
        // One item in seven gets proxy group 1..3, and its proxy mesh follows from the group; the
        // others have neither.
        item.proxyGroup = rng() % 7 == 0 ? 1 + rng() % 3 : 0;
        item.proxyMesh = item.proxyGroup ? 90 + item.proxyGroup : 0;
        item.drawDistance = 40.0f;
        // About one item in 50 gets a three-matrix bone palette, which the batch-key test below
        // treats as never shared.
        if (rng() % 50 == 0) item.bonePalette.assign(3, glm::mat4(unit(rng)));
        if (rng() % 200 == 0) item.sky = true;
        item.shadowWeight = rng() % 9 == 0 ? 0.0f : 1.0f;
        frame.drawItems.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < lights; ++i) {
        frame.lights.push_back(testing::lightAt({pos(rng), pos(rng) * 0.2f, -std::abs(pos(rng))}, 1.0f + unit(rng) * 30.0f));
    }
    return frame;
}

// Compares the fields the prepare stages may set or pass through. The model matrix is compared
// byte for byte, so any difference in float bits fails, not just a visible one.
void expectSameItem(const DrawItem& a, const DrawItem& b) {
    EXPECT_EQ(a.itemId, b.itemId);
    EXPECT_EQ(a.mesh, b.mesh);
    EXPECT_EQ(a.castsShadow, b.castsShadow);
    EXPECT_EQ(a.lodEnabled, b.lodEnabled);
    EXPECT_EQ(std::memcmp(&a.model, &b.model, sizeof(a.model)), 0);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.bonePalette, b.bonePalette);
}

// allItems must number the items 1..n in input order. After that, the visible list, every batch
// with its instance ids and bytewise transforms, and the light grid must all match exactly and in
// order.
void expectSame(const PreparedRenderFrame& a, const PreparedRenderFrame& b) {
    ASSERT_EQ(a.allItems.size(), b.allItems.size());
    for (std::size_t i = 0; i < a.allItems.size(); ++i) {
        expectSameItem(a.allItems[i], b.allItems[i]);
        EXPECT_EQ(a.allItems[i].itemId, i + 1);
    }
    ASSERT_EQ(a.frame.drawItems.size(), b.frame.drawItems.size());
    for (std::size_t i = 0; i < a.frame.drawItems.size(); ++i) expectSameItem(a.frame.drawItems[i], b.frame.drawItems[i]);
    ASSERT_EQ(a.batches.size(), b.batches.size());
    for (std::size_t i = 0; i < a.batches.size(); ++i) {
        expectSameItem(a.batches[i].item, b.batches[i].item);
        EXPECT_EQ(a.batches[i].instanceIds, b.batches[i].instanceIds);
        ASSERT_EQ(a.batches[i].transforms.size(), b.batches[i].transforms.size());
        EXPECT_EQ(std::memcmp(a.batches[i].transforms.data(), b.batches[i].transforms.data(),
                              a.batches[i].transforms.size() * sizeof(glm::mat4)),
                  0);
    }
    EXPECT_EQ(a.lightGrid.tilesX, b.lightGrid.tilesX);
    EXPECT_EQ(a.lightGrid.clusters, b.lightGrid.clusters);
}

TEST(ParallelPrepare, PoolAndCallerGiveIdenticalResults) {
    // One worker keeps list sizing on the caller; three hand it to the pool.
    RenderOptimizer pooledSmall(1);
    RenderOptimizer pooled(3);
    RenderOptimizer alone(3);
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        // 3000 items and 200 lights per seed; the pooled result and the one-worker result are each
        // compared with the caller-only one.
        RenderFrame frame = randomFrame(seed, 3000, 200);
        frame.sceneRevision = seed;
        frame.parallelPrepare = true;
        const PreparedRenderFrame a = pooled.prepare(frame);
        const PreparedRenderFrame c = pooledSmall.prepare(frame);
        frame.parallelPrepare = false;
        const PreparedRenderFrame b = alone.prepare(frame);
        SCOPED_TRACE(seed);
        expectSame(a, b);
        expectSame(c, b);
        // Something of every stage took part.
        EXPECT_LT(a.frame.drawItems.size(), a.allItems.size());
        EXPECT_LT(a.batches.size(), a.frame.drawItems.size());
        EXPECT_FALSE(a.lightGrid.clusters.empty());
    }
}

// Preparing the same frame again on the same optimizer and pool must give the first result,
// whatever state the optimizer keeps between frames.
TEST(ParallelPrepare, RepeatedFramesOnOnePoolStayIdentical) {
    RenderOptimizer optimizer(2);
    const RenderFrame frame = randomFrame(9, 2000, 64);
    const PreparedRenderFrame first = optimizer.prepare(frame);
    for (int i = 0; i < 3; ++i) expectSame(first, optimizer.prepare(frame));
}

TEST(ParallelPrepare, FramesForcedOntoThePoolMatchTheCallerAtEverySize) {
    // The measured choice would keep small frames on the caller; forced onto
    // the pool, every size must still give the caller's result, including
    // sizes with fewer items than blocks or threads.
    RenderOptimizer pooled(3);
    // With measuring off and no minimum, every frame marked parallelPrepare goes to the pool, as
    // the ParallelChoice test shows for usePool.
    pooled.parallelChoice.measure = false;
    pooled.parallelChoice.minItems = 0;
    RenderOptimizer alone(3);
    // 0, 1 and 5 items give fewer items than blocks or threads, while 9000 spans many blocks.
    for (std::size_t items : {0u, 1u, 5u, 300u, 9000u}) {
        RenderFrame frame = randomFrame(static_cast<std::uint32_t>(items) + 7, items, 40);
        frame.sceneRevision = items + 1;
        frame.parallelPrepare = true;
        const PreparedRenderFrame a = pooled.prepare(frame);
        frame.parallelPrepare = false;
        const PreparedRenderFrame b = alone.prepare(frame);
        SCOPED_TRACE(items);
        expectSame(a, b);
    }
}

TEST(ParallelPrepare, EveryDrawnItemIsOneInstanceOfOneBatch) {
    // A batch's instances are its members' ids and matrices, on the pool
    // (batches spread over several blocks) and on the caller alike.
    RenderOptimizer pooled(3);
    pooled.parallelChoice.measure = false;
    pooled.parallelChoice.minItems = 0;
    for (bool parallel : {true, false}) {
        for (std::size_t items : {5u, 300u, 9000u}) {
            SCOPED_TRACE(::testing::Message() << (parallel ? "pool " : "caller ") << items);
            RenderFrame frame = randomFrame(static_cast<std::uint32_t>(items) + 11, items, 8);
            frame.sceneRevision = items + (parallel ? 100 : 200);
            frame.parallelPrepare = parallel;
            const PreparedRenderFrame p = pooled.prepare(frame);
            // Visible items by id; the pointers stay valid because p is not changed afterwards.
            std::map<std::uint32_t, const DrawItem*> drawn;
            for (const DrawItem& item : p.frame.drawItems) drawn[item.itemId] = &item;
            std::map<std::uint32_t, int> seen;
            for (const RenderBatch& batch : p.batches) {
                // Each instance needs exactly one id and one matrix.
                ASSERT_EQ(batch.transforms.size(), batch.instanceIds.size());
                for (std::size_t k = 0; k < batch.instanceIds.size(); ++k) {
                    const auto found = drawn.find(batch.instanceIds[k]);
                    ASSERT_NE(found, drawn.end()) << "id " << batch.instanceIds[k];
                    EXPECT_EQ(found->second->model, batch.transforms[k]);
                    EXPECT_EQ(found->second->mesh, batch.item.mesh);
                    ++seen[batch.instanceIds[k]];
                }
            }
            // Every batch id was found among the drawn items, so equal counts plus each id seen
            // once mean every drawn item is in exactly one batch.
            EXPECT_EQ(seen.size(), drawn.size());
            for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << "id " << id;
        }
    }
}

TEST(ParallelPrepare, RunsOfLikeItemsSplitWhereverTheKeyChanges) {
    // Runs of like items, long ones across many blocks and short ones that
    // end on block edges, each kind differing from the base in one field of
    // its batch key (a colour value by one bit), with unshared and skinned
    // items between; the base kind makes a batch of thousands. The batches
    // must be those of an exact key lookup in order of first appearance, on
    // the pool and on the caller.
    DrawItem base = testing::itemAt({0.0f, 0.0f, -20.0f}, 0.05f);
    // The base is a 0.05-radius item in front of the camera.
    base.mesh = 3;
    base.color = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
    // Kind 0 is the base itself. Each other kind changes one batch-key field, floats by
    // std::nextafter to the next representable value, so a key that rounded or compared with
    // tolerance would merge them. The last two kinds make items that are never shared.
    const std::vector<std::function<void(DrawItem&)>> kinds = {
        [](DrawItem&) {},
        [](DrawItem& d) { d.mesh = 4; },
        [](DrawItem& d) { d.builtinShape = 1; },
        [](DrawItem& d) { d.texture = 7; },
        [](DrawItem& d) { d.texture2 = 7; },
        [](DrawItem& d) { d.texture3 = 7; },
        [](DrawItem& d) { d.color.r = std::nextafter(d.color.r, 1.0f); },
        [](DrawItem& d) { d.color.g = std::nextafter(d.color.g, 1.0f); },
        [](DrawItem& d) { d.color.b = std::nextafter(d.color.b, 1.0f); },
        [](DrawItem& d) { d.color.a = std::nextafter(d.color.a, 0.0f); },
        [](DrawItem& d) { d.roughness = std::nextafter(d.roughness, 1.0f); },
        [](DrawItem& d) { d.metallic = std::nextafter(d.metallic, 1.0f); },
        [](DrawItem& d) { d.emissive = std::nextafter(d.emissive, 1.0f); },
        [](DrawItem& d) { d.materialExtra = std::nextafter(d.materialExtra, 1.0f); },
        [](DrawItem& d) { d.instanceable = false; },
        [](DrawItem& d) { d.bonePalette = {glm::mat4(1.0f)}; },
    };
    std::mt19937 rng(5);
    RenderFrame frame = testing::cameraFrame();
    frame.occlusionCulling = false;
    while (frame.drawItems.size() < 12000) {
        // Half of the runs are the base kind and the rest are any kind, the base included. One run
        // in four is long (1..700 items) and the others are 1..3, so runs both cross and end on
        // block edges. The last run may overshoot 12000.
        const std::size_t kind = rng() % 2 == 0 ? 0 : rng() % kinds.size();
        const std::size_t length = rng() % 4 == 0 ? 1 + rng() % 700 : 1 + rng() % 3;
        for (std::size_t k = 0; k < length; ++k) {
            DrawItem item = base;
            kinds[kind](item);
            const float n = static_cast<float>(frame.drawItems.size());
            // Each item's position varies with its index on an ellipse at z = -20, so a transform
            // placed under the wrong id shows. With occlusion culling off nothing is dropped,
            // which the size assert below relies on.
            item.model = glm::translate(glm::mat4(1.0f), glm::vec3(std::sin(n) * 3.0f, std::cos(n) * 2.0f, -20.0f));
            frame.drawItems.push_back(std::move(item));
        }
    }

    // Shared items by exact key, in order of first appearance.
    std::vector<std::vector<std::uint32_t>> expected;
    // The reference grouping is an ordered map under batchKeyLess. emplace keeps the existing
    // index for a key already present, so members join the batch opened at the key's first
    // appearance.
    std::map<BatchKey, std::size_t, bool (*)(const BatchKey&, const BatchKey&)> found(batchKeyLess);
    for (std::size_t i = 0; i < frame.drawItems.size(); ++i) {
        const DrawItem& item = frame.drawItems[i];
        const auto id = static_cast<std::uint32_t>(i + 1);
        if (item.instanceable && item.bonePalette.empty()) {
            const auto [at, added] = found.emplace(makeBatchKey(item), expected.size());
            if (added) expected.emplace_back();
            expected[at->second].push_back(id);
        } else {
            // Unshared items get a batch of their own at their place in the order.
            expected.push_back({id});
        }
    }

    RenderOptimizer pooled(3);
    pooled.parallelChoice.measure = false;
    pooled.parallelChoice.minItems = 0;
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "pool" : "caller");
        frame.parallelPrepare = parallel;
        const PreparedRenderFrame p = pooled.prepare(frame);
        ASSERT_EQ(p.frame.drawItems.size(), frame.drawItems.size());
        ASSERT_EQ(p.batches.size(), expected.size());
        // The base batch must exceed 4096 items, so it is spread over many pool blocks.
        ASSERT_GT(std::max_element(expected.begin(), expected.end(),
                                   [](const auto& a, const auto& b) { return a.size() < b.size(); })
                      ->size(),
                  4096u);
        for (std::size_t b = 0; b < expected.size(); ++b) {
            const RenderBatch& batch = p.batches[b];
            ASSERT_EQ(batch.instanceIds, expected[b]) << "batch " << b;
            ASSERT_EQ(batch.transforms.size(), expected[b].size());
            for (std::size_t k = 0; k < expected[b].size(); ++k) {
                ASSERT_EQ(batch.transforms[k], frame.drawItems[expected[b][k] - 1].model) << "batch " << b;
            }
            // A batch's representative item is its first member.
            EXPECT_EQ(batch.item.itemId, expected[b].front());
        }
    }
}

} // namespace
} // namespace halvek
