// Split arithmetic, the per-slice draw filter and the Auto policy.
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/multigpu/AutoPolicy.h"
#include "render/multigpu/SplitFrame.h"

namespace halvek {
namespace {

// The left width is width × share rounded half away from zero, then held so each side keeps a
// column when width ≥ 2. For example, 3 × 0.5 = 1.5 gives 2 | 1, and 1920 × 0.35 = 672 gives 672 |
// 1248. 101 × 0.95 = 95.95 gives 96 | 5, while 2 × 0.95 = 1.9 would leave no right column, so it
// gives 1 | 1. A width of 1 goes wholly left, and 0 gives nothing.
TEST(SplitFrame, WidthsRoundHalvesAwayFromZeroAndKeepOneColumnEachSide) {
    struct Case { std::uint32_t width; float share; std::uint32_t left, right; };
    const Case cases[] = {{3, 0.5f, 2, 1}, {1920, 0.5f, 960, 960}, {1920, 0.35f, 672, 1248},
                          {2, 0.95f, 1, 1}, {2, 0.0f, 1, 1}, {101, 0.95f, 96, 5}, {1, 0.5f, 1, 0}, {0, 0.5f, 0, 0}};
    for (const Case& c : cases) {
        const SplitWidths s = splitWidths(c.width, c.share);
        EXPECT_EQ(s.left, c.left) << c.width << " " << c.share;
        EXPECT_EQ(s.right, c.right) << c.width << " " << c.share;
    }
}

// The text is read as a leading number: trailing letters are ignored, a plus sign is accepted, and
// the value is clamped to 0.35..0.95. Text that is not a finite number from its first character
// (letters, empty, nan, inf, a leading space) falls back to the given default.
TEST(SplitFrame, ShareFromTheEnvironment) {
    struct Case { const char* text; float expected; };
    const Case cases[] = {{"0.1", 0.35f}, {"0.6", 0.6f}, {"0.7xyz", 0.7f}, {"+0.4", 0.4f}, {"2", 0.95f},
                          {"abc", 0.5f}, {"", 0.5f}, {"nan", 0.5f}, {"inf", 0.5f}, {" 0.6", 0.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(primaryShareOverride(c.text, 0.5f), c.expected) << c.text;
    EXPECT_FLOAT_EQ(clampPrimaryShare(0.2f), 0.35f);
    EXPECT_FLOAT_EQ(clampPrimaryShare(1.0f), 0.95f);
}

// The expected counts fit (h − 2) / 2 rounded down, with a floor of one: 8 gives 3, 16 gives 7,
// and 5 gives 1.
TEST(SplitFrame, WorkersPerContextShareTheSpareThreads) {
    struct Case { std::uint64_t h, workers; };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{5, 1}, Case{8, 3}, Case{16, 7}}) {
        EXPECT_EQ(workersPerContext(c.h), c.workers) << c.h;
    }
}

// Slices are given as total width, first column and column count. An item is kept when its bounds
// may reach the slice: the split-line item goes to both sides, and the item behind the camera is
// kept in both.
TEST(SplitFrame, SliceFilterKeepsWhatMayTouchTheSlice) {
    RenderFrame frame;
    frame.viewProjection = glm::perspective(1.0f, 1.0f, 0.1f, 100.0f);  // camera at origin looking down -Z
    auto at = [](float x, float z, float radius) {
        DrawItem item;
        item.model = glm::translate(glm::mat4(1.0f), {x, 0, z});
        item.boundsRadius = radius;
        return item;
    };
    // At x = -50 and depth 10 this item is far off screen, yet as sky it is kept in both slices.
    DrawItem sky = at(-50, -10, 0.1f);
    sky.sky = true;
    DrawItem scaled = at(-3, -10, 0.5f);
    // Radius 0.5 × 8 = 4 around x = -3 reaches past x = 0, so this item also lands in the right
    // slice.
    scaled.model = glm::scale(scaled.model, glm::vec3(8.0f));  // reach grows with the largest axis scale
    // ids 1: far left, 2: on the split line, 3: far right, 4: sky, 5: behind, 6: scaled left
    const std::vector<DrawItem> items = {at(-5, -10, 0.5f), at(0, -10, 0.5f), at(5, -10, 0.5f), sky,
                                         at(-5, 10, 0.5f), scaled};
    for (std::size_t i = 0; i < items.size(); ++i) {
        frame.drawItems.push_back(items[i]);
        frame.drawItems.back().itemId = static_cast<std::uint32_t>(i + 1);
    }
    auto ids = [](const RenderFrame& f) {
        std::vector<std::uint32_t> out;
        for (const DrawItem& d : f.drawItems) out.push_back(d.itemId);
        return out;
    };
    RenderFrame left = frame;
    filterDrawsForSlice(left, 1000, 0, 500);
    EXPECT_EQ(ids(left), (std::vector<std::uint32_t>{1, 2, 4, 5, 6}));
    EXPECT_FALSE(left.staticCache);
    RenderFrame right = frame;
    filterDrawsForSlice(right, 1000, 500, 500);
    EXPECT_EQ(ids(right), (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
}

// The budget is 1000 / rate ms, or 4 ms when the rate is 0. At 120 it is 8.333 ms, so 70% is
// 5.8333 and 5.833 is not over it, which resets the slow run. Thirty slow frames in a row engage,
// and 180 frames under 45% (3.75 ms) park. A 0 ms frame counts as no measurement and restarts the
// fast run, and each run's counter is zero after its event.
TEST(AutoPolicy, EngagesAfterThirtySlowFramesAndParksAfter180FastOnes) {
    EXPECT_FLOAT_EQ(multiGpuFrameBudgetMs(0), 4.0f);
    EXPECT_FLOAT_EQ(multiGpuFrameBudgetMs(120), 1000.0f / 120.0f);

    MultiGpuAutoPolicy policy;
    for (int i = 0; i < 29; ++i) EXPECT_EQ(policy.update(6.0f, 120), AutoPolicyEvent::None);
    EXPECT_EQ(policy.update(5.833f, 120), AutoPolicyEvent::None);  // at 70%: resets the run
    EXPECT_EQ(policy.overBudgetFrames, 0u);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(policy.update(6.0f, 120), AutoPolicyEvent::None);
    EXPECT_EQ(policy.update(6.0f, 120), AutoPolicyEvent::Engaged);
    EXPECT_TRUE(policy.engaged);
    EXPECT_EQ(policy.overBudgetFrames, 0u);
    // More slow frames while engaged change nothing.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(policy.update(7.0f, 120), AutoPolicyEvent::None);

    for (int i = 0; i < 179; ++i) EXPECT_EQ(policy.update(1.0f, 120), AutoPolicyEvent::None);
    EXPECT_EQ(policy.update(0.0f, 120), AutoPolicyEvent::None);  // no measurement: resets
    for (int i = 0; i < 179; ++i) EXPECT_EQ(policy.update(1.0f, 120), AutoPolicyEvent::None);
    EXPECT_EQ(policy.update(1.0f, 120), AutoPolicyEvent::Parked);
    EXPECT_FALSE(policy.engaged);
    EXPECT_EQ(policy.underBudgetFrames, 0u);

    // None yields an empty line; times print without trailing zeros.
    EXPECT_EQ(autoPolicyLogLine(AutoPolicyEvent::Engaged, 6.5f), "[MultiGPU] Auto engaged secondary GPU at primary GPU frame 6.5 ms");
    EXPECT_EQ(autoPolicyLogLine(AutoPolicyEvent::Parked, 1.25f), "[MultiGPU] Auto parked secondary GPU at primary GPU frame 1.25 ms");
    EXPECT_EQ(autoPolicyLogLine(AutoPolicyEvent::None, 1.0f), "");
}

} // namespace
} // namespace halvek
