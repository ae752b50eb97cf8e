// Render-scale controller steps.
#include <algorithm>

#include <gtest/gtest.h>

#include "render/prepare/DynamicResolution.h"

namespace halvek {
namespace {

// Each 1000 ms frame lowers the scale by 0.025 from 1.0, so the 0.65 floor is reached on the 14th
// update (1 − 14 × 0.025) and held for the rest.
TEST(DynamicResolution, SlowFramesLowerTheScaleStepByStepToTheFloor) {
    DynamicResolution dr;
    for (int i = 0; i < 40; ++i) {
        const float expected = std::max(0.65f, 1.0f - 0.025f * static_cast<float>(i + 1));
        EXPECT_NEAR(dr.update(1000.0f), expected, 1e-5f) << i;
    }
    EXPECT_FLOAT_EQ(dr.scale, 0.65f);
}

TEST(DynamicResolution, FastFramesRaiseSlowlyAndStopAtTheCeiling) {
    DynamicResolution dr;
    dr.scale = 0.7f;
    // The smoothed time (5.401) is still above 82% of the target at first.
    EXPECT_FLOAT_EQ(dr.update(0.0f), 0.7f);
    // Zero-time frames pull the smoothed time down over several updates; 200 of them are enough to
    // climb from 0.7 and stop at 1.0.
    for (int i = 0; i < 200; ++i) dr.update(0.0f);
    EXPECT_FLOAT_EQ(dr.scale, 1.0f);
}

TEST(DynamicResolution, InsideTheBandTheScaleStays) {
    DynamicResolution dr;
    dr.scale = 0.8f;
    for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(dr.update(6.0f), 0.8f);
}

} // namespace
} // namespace halvek
