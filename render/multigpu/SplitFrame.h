// Split-frame arithmetic for two GPUs: the primary's share of the width, the
// two halves, the worker pools, and which draws may touch a vertical slice.
#pragma once

#include <cstdint>
#include <string_view>

#include "render/api/RenderFrame.h"

namespace halvek {

inline constexpr float kMinPrimaryShare = 0.35f;
inline constexpr float kMaxPrimaryShare = 0.95f;

// Clamped to [0.35, 0.95]; a value that is not a number gives 0.5.
float clampPrimaryShare(float share);

// The share named by HALVEK_MGPU_PRIMARY_SHARE when its text starts with a
// finite decimal number (clamped), else `current` unchanged.
float primaryShareOverride(std::string_view text, float current);

struct SplitWidths {
    std::uint32_t left = 0;   // drawn by the primary GPU
    std::uint32_t right = 0;  // drawn by the worker GPU
};

// left = clamp(round(width * share), 1, width - 1), halves away from zero.
// A swapchain narrower than 2 pixels cannot be split: everything stays left.
SplitWidths splitWidths(std::uint32_t swapchainWidth, float share);

// Preparation workers of each render context when a second GPU works as an
// explicit worker: max((max(h, 2) - 2) / 2, 1).
std::uint64_t workersPerContext(std::uint64_t hardwareThreads);

// Keeps the items that may touch columns [x, x + width) of a swapchain
// `swapchainWidth` pixels wide (sky items always), and turns the static cache
// off for the copy.
void filterDrawsForSlice(RenderFrame& frame, std::uint32_t swapchainWidth, std::int32_t x, std::int32_t width);

} // namespace halvek
