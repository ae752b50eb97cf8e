// The four quality profiles: lookups by clamped index and by exact name, and
// the frame values they set.
#include "editor/services/QualityProfiles.h"

#include <gtest/gtest.h>

namespace halvek {
namespace {

// The cases show indexes clamped into 0..3 from both sides. The int minimum and maximum must clamp
// too, with no overflow picking a middle profile.
TEST(QualityProfiles, IndexIsClamped) {
    const std::pair<int, std::string_view> cases[] = {
        {-1, "Performance"}, {0, "Performance"}, {1, "Balanced"}, {2, "High"}, {3, "Ultra"}, {7, "Ultra"},
        {-2147483647 - 1, "Performance"}, {2147483647, "Ultra"},
    };
    for (const auto& [index, name] : cases) {
        EXPECT_EQ(qualityProfileAt(index).name, name) << index;
    }
}

TEST(QualityProfiles, NamesMatchExactly) {
    // Each name yields its index in the clamped order used by qualityProfileAt.
    EXPECT_EQ(findQualityProfile("Performance"), 0);
    EXPECT_EQ(findQualityProfile("Balanced"), 1);
    EXPECT_EQ(findQualityProfile("High"), 2);
    EXPECT_EQ(findQualityProfile("Ultra"), 3);
    // Matching is case- and whitespace-exact, and a failed match tests false.
    EXPECT_FALSE(findQualityProfile("high"));
    EXPECT_FALSE(findQualityProfile("Ultra "));
    EXPECT_FALSE(findQualityProfile(""));
}

// Each frame starts default-constructed, so every checked field is the value applyQualityProfile
// wrote for that profile.
TEST(QualityProfiles, ProfilesFillTheFrame) {
    RenderFrame high;
    applyQualityProfile(qualityProfileAt(2), high);
    EXPECT_FLOAT_EQ(high.drawDistance, 350.0f);
    EXPECT_FLOAT_EQ(high.shadowDistance, 90.0f);
    EXPECT_FLOAT_EQ(high.clusterRange, 220.0f);
    EXPECT_FLOAT_EQ(high.lodDistanceScale, 1.0f);
    EXPECT_FLOAT_EQ(high.occlusionExemptDistance, 12.0f);
    EXPECT_FLOAT_EQ(high.occlusionExemptRadius, 8.0f);
    EXPECT_FLOAT_EQ(high.targetFrameMs, 6.5f);
    EXPECT_TRUE(high.occlusionCulling);
    EXPECT_TRUE(high.levelOfDetail);

    RenderFrame ultra;
    applyQualityProfile(qualityProfileAt(3), ultra);
    EXPECT_FLOAT_EQ(ultra.drawDistance, 700.0f);
    // Ultra turns occlusion culling and level of detail off, while High keeps both on.
    EXPECT_FALSE(ultra.occlusionCulling);
    EXPECT_FALSE(ultra.levelOfDetail);
    EXPECT_FLOAT_EQ(ultra.occlusionExemptRadius, 100000.0f);

    RenderFrame performance;
    // Index -1 clamps to Performance, the first profile.
    applyQualityProfile(qualityProfileAt(-1), performance);
    EXPECT_FLOAT_EQ(performance.drawDistance, 90.0f);
    EXPECT_FLOAT_EQ(performance.lodDistanceScale, 0.7f);
    EXPECT_FLOAT_EQ(performance.targetFrameMs, 16.0f);
}

} // namespace
} // namespace halvek
