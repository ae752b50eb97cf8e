// Splits one polygon face into triangles: quads along their shorter diagonal,
// larger polygons by ear clipping in the face's plane.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace halvek {

// Appends 3 x (n - 2) corner numbers (0..n-1) for a polygon of n >= 3 corners.
void triangulatePolygon(const std::vector<glm::vec3>& corners, std::vector<std::uint32_t>& out);

} // namespace halvek
