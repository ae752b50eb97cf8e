// Split-frame arithmetic and the per-slice draw filter.
#include "render/multigpu/SplitFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace halvek {

float clampPrimaryShare(float share) {
    // NaN fails every comparison, so std::clamp would pass it through unchanged; it is caught here
    // first.
    if (std::isnan(share)) return 0.5f;
    return std::clamp(share, kMinPrimaryShare, kMaxPrimaryShare);
}

float primaryShareOverride(std::string_view text, float current) {
    // A leading plus sign is skipped because std::from_chars does not accept one.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A parse failure, an empty text or an infinite value keeps the current share. Text after the
    // number is ignored.
    if (error != std::errc() || end == text.data() || !std::isfinite(value)) return current;
    return clampPrimaryShare(value);
}

SplitWidths splitWidths(std::uint32_t swapchainWidth, float share) {
    if (swapchainWidth < 2) return {swapchainWidth, 0};
    // A width of 1920 at share 0.5 splits 960 + 960; share 0.95 gives 1824 and 96. The clamp to
    // [1, width - 1] leaves each GPU at least one column.
    const double wanted = std::round(static_cast<double>(swapchainWidth) * static_cast<double>(share));
    const double left = std::clamp(std::isnan(wanted) ? 1.0 : wanted, 1.0, static_cast<double>(swapchainWidth - 1));
    const auto l = static_cast<std::uint32_t>(left);
    return {l, swapchainWidth - l};
}

std::uint64_t workersPerContext(std::uint64_t hardwareThreads) {
    const std::uint64_t h = std::max<std::uint64_t>(hardwareThreads, 2);
    // With 16 hardware threads this gives (16 - 2) / 2 = 7 workers; any count up to 4 gives 1.
    return std::max<std::uint64_t>((h - 2) / 2, 1);
}

void filterDrawsForSlice(RenderFrame& frame, std::uint32_t swapchainWidth, std::int32_t x, std::int32_t width) {
    const float w = static_cast<float>(std::max<std::uint32_t>(swapchainWidth, 1));
    // Slice columns are mapped to NDC x in [-1, 1]: columns 0 to 960 of 1920 become -1 to 0.
    const float sliceStart = 2.0f * static_cast<float>(x) / w - 1.0f;
    const float sliceEnd = 2.0f * static_cast<float>(x + width) / w - 1.0f;
    const glm::mat4& m = frame.viewProjection;
    const float projScale = std::max(std::fabs(m[0][0]), std::fabs(m[1][1]));

    auto keep = [&](const DrawItem& item) {
        if (item.sky) return true;
        const glm::vec4 clip = m * glm::vec4(glm::vec3(item.model[3]), 1.0f);
        // Items at or behind the camera plane cannot be projected, so they are kept.
        if (!(clip.w > 0.0001f)) return true;
        const float scale = std::max({glm::length(glm::vec3(item.model[0])), glm::length(glm::vec3(item.model[1])),
                                      glm::length(glm::vec3(item.model[2]))});
        // The bounds radius is scaled by the largest axis scale and projected to an NDC
        // half-width. The 0.025 margin below widens the slice slightly on each side.
        const float r = projScale * (item.boundsRadius * scale) / std::max(0.0001f, std::fabs(clip.w));
        const float ndcX = clip.x / clip.w;
        return ndcX + r >= sliceStart - 0.025f && ndcX - r <= sliceEnd + 0.025f;
    };
    std::erase_if(frame.drawItems, [&](const DrawItem& item) { return !keep(item); });
    frame.staticCache = false;
}

} // namespace halvek
