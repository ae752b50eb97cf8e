// Polygon triangulation for imported faces.
#include "engine/assets/import/PolygonTriangulation.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

namespace halvek {
namespace {

// Above this many corners ear clipping (cubic at worst) gives way to a fan.
constexpr std::size_t kMaxEarClipCorners = 64;

// Returns twice the signed area of a, b and c, which is positive when they turn counter-clockwise:
// (0,0), (1,0), (0,1) give 1.
float cross2(const glm::vec2& a, const glm::vec2& b, const glm::vec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Points on an edge count as inside, so a corner lying on a candidate ear's side blocks that ear.
// a, b and c must be counter-clockwise.
bool insideTriangle(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b, const glm::vec2& c) {
    return cross2(a, b, p) >= 0.0f && cross2(b, c, p) >= 0.0f && cross2(c, a, p) >= 0.0f;
}

// Builds a fan from corner 0: n = 5 gives 0 1 2, 0 2 3 and 0 3 4.
void fan(std::size_t n, std::vector<std::uint32_t>& out) {
    for (std::size_t k = 2; k < n; ++k) {
        out.push_back(0);
        out.push_back(static_cast<std::uint32_t>(k - 1));
        out.push_back(static_cast<std::uint32_t>(k));
    }
}

} // namespace

void triangulatePolygon(const std::vector<glm::vec3>& corners, std::vector<std::uint32_t>& out) {
    const std::size_t n = corners.size();
    // Fewer than three corners append nothing. The numbers appended index into corners, not into
    // out.
    if (n < 3) return;
    if (n == 3) {
        out.insert(out.end(), {0u, 1u, 2u});
        return;
    }
    if (n == 4) {
        const glm::vec3 d02 = corners[2] - corners[0];
        const glm::vec3 d13 = corners[3] - corners[1];
        // Splits along the shorter diagonal by squared length, using 0-2 on a tie. For d02 squared
        // 2 and d13 squared 8, the triangles are 0 1 2 and 0 2 3.
        if (glm::dot(d02, d02) <= glm::dot(d13, d13))
            out.insert(out.end(), {0u, 1u, 2u, 0u, 2u, 3u});
        else
            out.insert(out.end(), {0u, 1u, 3u, 1u, 2u, 3u});
        return;
    }
    if (n > kMaxEarClipCorners) {
        fan(n, out);
        return;
    }

    // Newell normal, then project onto the plane of its largest axis.
    glm::vec3 normal(0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3& a = corners[i];
        const glm::vec3& b = corners[(i + 1) % n];
        normal += glm::vec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    // Dropping the largest normal component keeps the projection's area largest. Ties go to x,
    // then to y.
    const glm::vec3 an = glm::abs(normal);
    int axis = 2;
    if (an.x >= an.y && an.x >= an.z) axis = 0;
    else if (an.y >= an.z) axis = 1;
    std::vector<glm::vec2> p(n);
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3& c = corners[i];
        if (axis == 0) p[i] = glm::vec2(c.y, c.z);
        else if (axis == 1) p[i] = glm::vec2(c.z, c.x);
        else p[i] = glm::vec2(c.x, c.y);
    }
    // Orient counter-clockwise in the projection.
    float area = 0.0f;
    for (std::size_t i = 0; i < n; ++i) area += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
    const float sign = area < 0.0f ? -1.0f : 1.0f;
    // The shoelace sum is twice the signed area. A negative sum is mirrored by negating x, so
    // every convex corner then has cross2 > 0.
    for (auto& q : p) q.x *= sign;

    std::vector<std::uint32_t> ring(n);
    for (std::size_t i = 0; i < n; ++i) ring[i] = static_cast<std::uint32_t>(i);
    // Each pass clips one corner, so n corners give n - 3 clipped triangles plus the last three
    // corners, n - 2 triangles in all.
    while (ring.size() > 3) {
        const std::size_t m = ring.size();
        std::size_t ear = 0;
        bool found = false;
        for (std::size_t i = 0; i < m && !found; ++i) {
            const std::uint32_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
            // Reflex and collinear corners are not ears.
            if (cross2(p[a], p[b], p[c]) <= 0.0f) continue;
            bool clear = true;
            for (std::size_t k = 0; k < m && clear; ++k) {
                const std::uint32_t q = ring[k];
                if (q == a || q == b || q == c) continue;
                if (insideTriangle(p[q], p[a], p[b], p[c])) clear = false;
            }
            if (clear) {
                ear = i;
                found = true;
            }
        }
        // A degenerate outline has no clean ear: cut the first corner anyway.
        const std::uint32_t a = ring[(ear + m - 1) % m], b = ring[ear], c = ring[(ear + 1) % m];
        out.insert(out.end(), {a, b, c});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(ear));
    }
    out.insert(out.end(), {ring[0], ring[1], ring[2]});
}

} // namespace halvek
