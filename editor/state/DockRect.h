// A screen rectangle of the editor's dock layout, in pixels.
#pragma once

#include <cstddef>

namespace halvek {

// Regions of the layout: centre, left top, left bottom, right, bottom.
inline constexpr std::size_t kDockRegionCount = 5;

struct DockRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    bool operator==(const DockRect&) const = default;
};

} // namespace halvek
