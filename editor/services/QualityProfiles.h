// The four fixed render quality profiles the editor chooses from, and how a
// profile fills a frame's distances, scales and culling switches.
#pragma once

#include "render/api/RenderFrame.h"

#include <array>
#include <optional>
#include <string_view>

namespace halvek {

struct QualityProfile {
    std::string_view name;
    float drawDistance;             // metres
    float lodDistanceScale;
    float occlusionExemptDistance;
    float occlusionExemptRadius;
    float clusterRange;             // metres
    float shadowDistance;           // metres
    float targetFrameMs;            // milliseconds
    bool occlusionCulling;
    bool levelOfDetail;
};

inline constexpr std::array<QualityProfile, 4> qualityProfiles{{
    {"Performance", 90.0f, 0.7f, 5.0f, 4.0f, 80.0f, 35.0f, 16.0f, true, true},
    {"Balanced", 180.0f, 0.9f, 8.0f, 6.0f, 140.0f, 55.0f, 10.0f, true, true},
    {"High", 350.0f, 1.0f, 12.0f, 8.0f, 220.0f, 90.0f, 6.5f, true, true},
    {"Ultra", 700.0f, 1.15f, 0.0f, 100000.0f, 360.0f, 150.0f, 5.0f, false, false},
}};

// The profile at `index` clamped to 0..3 (a stored value may lie outside).
const QualityProfile& qualityProfileAt(int index);

// The index of the profile with exactly this name, or none.
std::optional<int> findQualityProfile(std::string_view name);

// Copies the profile's values into the frame's fields of the same names.
void applyQualityProfile(const QualityProfile& profile, RenderFrame& frame);

} // namespace halvek
