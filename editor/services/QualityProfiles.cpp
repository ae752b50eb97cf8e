// Quality profile lookups and their frame fill.
#include "editor/services/QualityProfiles.h"

#include <algorithm>

namespace halvek {

// Clamps to 0..3 before indexing, so -2 gives "Performance" and 9 gives "Ultra". The returned
// reference points into the constexpr array and lives as long as the program.
const QualityProfile& qualityProfileAt(int index) {
    return qualityProfiles[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(qualityProfiles.size()) - 1))];
}

// Linear scan of the four names, exact and case-sensitive: "Ultra" gives 3, while "ultra" gives
// none.
std::optional<int> findQualityProfile(std::string_view name) {
    for (std::size_t i = 0; i < qualityProfiles.size(); ++i) {
        if (qualityProfiles[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Copies field by field. The profile's name is not copied, and every other field of the frame
// keeps its value.
void applyQualityProfile(const QualityProfile& profile, RenderFrame& frame) {
    frame.drawDistance = profile.drawDistance;
    frame.lodDistanceScale = profile.lodDistanceScale;
    frame.occlusionExemptDistance = profile.occlusionExemptDistance;
    frame.occlusionExemptRadius = profile.occlusionExemptRadius;
    frame.clusterRange = profile.clusterRange;
    frame.shadowDistance = profile.shadowDistance;
    frame.targetFrameMs = profile.targetFrameMs;
    frame.occlusionCulling = profile.occlusionCulling;
    frame.levelOfDetail = profile.levelOfDetail;
}

} // namespace halvek
