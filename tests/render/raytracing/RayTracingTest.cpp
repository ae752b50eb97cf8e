// Ray-tracing path choice, presets and the software box scene.
#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "render/raytracing/RayTracingPath.h"
#include "render/raytracing/SoftwareRayTracing.h"

namespace halvek {
namespace {

// Quality indexes four presets; the row for 7 expects HIGH, not ULTRA, so an index past 3 takes
// the preset of quality 2 rather than the last one.
TEST(RayTracingPresets, QualityTableAndNames) {
    struct Case { std::uint8_t quality; float ray; float ao; std::uint32_t samples; bool detail; const char* name; };
    // Each row gives ray distance, occlusion distance, occlusion sample count, the detail flag and
    // the printed name; only LOW turns detail off and casts a single occlusion ray.
    const Case cases[] = {
        {0, 30.0f, 1.0f, 1, false, "LOW"}, {1, 50.0f, 1.6f, 3, true, "MEDIUM"}, {2, 80.0f, 2.25f, 5, true, "HIGH"},
        {3, 140.0f, 3.5f, 9, true, "ULTRA"}, {7, 80.0f, 2.25f, 5, true, "HIGH"},
    };
    for (const Case& c : cases) {
        const RayTracingQualityPreset p = rayTracingQualityPreset(c.quality);
        EXPECT_EQ(p.rayDistance, c.ray);
        EXPECT_EQ(p.occlusionDistance, c.ao);
        EXPECT_EQ(p.occlusionSamples, c.samples);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_STREQ(rayTracingQualityName(c.quality), c.name);
    }
    // Modes 0 to 4 have their own names, and 5, past the last mode, prints OFF like mode 0.
    const char* modes[] = {"OFF", "AUTO", "HARDWARE", "SOFTWARE GPU", "SOFTWARE CPU", "OFF"};
    for (std::uint8_t m = 0; m < 6; ++m) EXPECT_STREQ(rayTracingModeName(m), modes[m]);
}

TEST(RayTracingPath, ResolvesAgainstTheCapabilities) {
    RayTracingCapabilities computeOnly;
    computeOnly.softwareGpu = true;
    computeOnly.softwareCpu = true;
    computeOnly.hardwareStatus = "GPU/driver does not expose Vulkan KHR hardware ray tracing";
    RayTracingCapabilities hardware = computeOnly;
    hardware.accelerationStructures = true;
    hardware.rayQuery = true;
    RayTracingCapabilities cpuOnly;
    cpuOnly.softwareCpu = true;
    const RayTracingCapabilities nothing;

    struct Case { bool enabled; std::uint8_t mode; const RayTracingCapabilities* caps; bool active; std::uint8_t path; const char* text; };
    // Auto (mode 1) prefers hardware (path 2), then software GPU (3), then CPU (4). Modes 2 to 4
    // ask for one path and, when it is missing, resolve to 0 with a reason instead of falling
    // back. A hardware refusal repeats the capabilities' status text when there is one and says
    // hardware unavailable when there is none. The enabled flag off or mode 0 gives disabled, and
    // mode 9 gives empty text.
    const Case cases[] = {
        {true, 1, &computeOnly, true, 3, "auto -> software GPU"},
        {true, 1, &hardware, true, 2, "auto -> hardware ray query"},
        {true, 1, &cpuOnly, true, 4, "auto -> software CPU"},
        {true, 1, &nothing, false, 0, "no ray tracing path available"},
        {true, 2, &computeOnly, false, 0, "GPU/driver does not expose Vulkan KHR hardware ray tracing"},
        {true, 2, &nothing, false, 0, "hardware unavailable"},
        {true, 2, &hardware, true, 2, "hardware ray query"},
        {true, 3, &computeOnly, true, 3, "Vulkan shader traversal"},
        {true, 3, &cpuOnly, false, 0, "Vulkan compute/shader GPU path unavailable"},
        {true, 4, &cpuOnly, true, 4, "CPU ray/AABB traversal"},
        {true, 4, &nothing, false, 0, "CPU path unavailable"},
        {false, 2, &hardware, false, 0, "disabled"},
        {true, 0, &hardware, false, 0, "disabled"},
        {true, 9, &hardware, false, 0, ""},
    };
    for (const Case& c : cases) {
        RayTracingSettings s;
        s.enabled = c.enabled;
        s.mode = c.mode;
        const RayTracingStatus st = resolveRayTracingPath(s, *c.caps);
        EXPECT_EQ(st.active, c.active) << c.text;
        EXPECT_EQ(st.resolvedPath, c.path) << c.text;
        // The requested mode is echoed even when nothing resolves, so mode 9 comes back as 9 with
        // path 0.
        EXPECT_EQ(st.requestedMode, c.mode) << c.text;
        EXPECT_EQ(st.text, c.text);
    }
}

TEST(SoftwareRayTracing, BoxesFollowTheModelMatrixOfEveryCandidate) {
    PreparedRenderFrame prepared;
    DrawItem a;
    // The unit cube scaled by (2, 4, 0.01) has half extents 1, 2 and 0.005 about (1, 2, 3); only
    // the thin one is widened in the expected box.
    a.model = glm::scale(glm::translate(glm::mat4(1.0f), {1, 2, 3}), {2, 4, 0.01f});
    a.color = glm::vec4(0.1f, 0.2f, 0.3f, 1.0f);
    DrawItem b;
    b.model = glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), {0, 1, 0});
    prepared.allItems = {a, b};
    const auto boxes = buildSoftwareRtAabbs(prepared);
    ASSERT_EQ(boxes.size(), 2u);
    const glm::vec3 half0(1.0f, 2.0f, 0.03f);  // the flat axis is held at 0.03
    EXPECT_EQ(boxes[0].minimum, glm::vec4(glm::vec3(1, 2, 3) - half0, 0));
    EXPECT_EQ(boxes[0].maximum, glm::vec4(glm::vec3(1, 2, 3) + half0, 0));
    EXPECT_EQ(boxes[0].color, a.color);
    // model[0][0] is cos 45 and model[2][0] is sin 45, the x parts of the turned X and Z edges;
    // half their sum, (0.7071 + 0.7071) / 2, is the x half extent of the box that encloses the
    // turned cube.
    const float half = 0.5f * (std::abs(b.model[0][0]) + std::abs(b.model[2][0]));
    EXPECT_NEAR(boxes[1].maximum.x, half, 1e-6f);
    EXPECT_NEAR(half, 0.7071f, 1e-3f);
}

SoftwareRtBox boxAt(const glm::vec3& centre, float half = 0.5f, const glm::vec4& color = glm::vec4(1.0f)) {
    return {glm::vec4(centre - half, 0.0f), glm::vec4(centre + half, 0.0f), color};
}

// The box spans z 4.5 to 5.5 and x, y -0.5 to 0.5; a hit returns the entry distance and a miss
// returns -1. A reach of 4 stops short of 4.5, and a parallel ray hits only if its fixed y lies
// inside the slab. A ray starting inside, whose entry lies behind it, gets 0.001 instead.
TEST(SoftwareRayTracing, SlabTest) {
    const SoftwareRtBox box = boxAt({0, 0, 5});
    struct Case { const char* what; glm::vec3 origin; glm::vec3 dir; float max; float expected; };
    const Case cases[] = {
        {"straight hit", {0, 0, 0}, {0, 0, 1}, 100, 4.5f},
        {"beyond reach", {0, 0, 0}, {0, 0, 1}, 4.0f, -1.0f},
        {"pointing away", {0, 0, 0}, {0, 0, -1}, 100, -1.0f},
        {"parallel outside the slab", {0, 2, 0}, {0, 0, 1}, 100, -1.0f},
        {"parallel inside the slab", {0, 0.4f, 0}, {0, 0, 1}, 100, 4.5f},
        {"starting inside", {0, 0, 5}, {1, 0, 0}, 100, 0.001f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(rayIntersectsAabb(c.origin, c.dir, box, c.max), c.expected) << c.what;
}

// With no other box nothing shadows, occludes or reflects, giving (1, 1, 0) in the shadow,
// occlusion and reflection channels the later tests read; an index past the end keeps those but
// sets w to 0.
TEST(SoftwareRayTracing, SingleObjectAndOutOfRangeIndex) {
    const RenderFrame frame;
    const std::vector<SoftwareRtBox> boxes = {boxAt({0, 0, 0})};
    EXPECT_EQ(shadeSoftwareRt(frame, boxes, 0, RayTracingSettings{}), glm::vec4(1, 1, 0, 1));
    EXPECT_EQ(shadeSoftwareRt(frame, boxes, 1, RayTracingSettings{}), glm::vec4(1, 1, 0, 0));
}

TEST(SoftwareRayTracing, BoxTowardsTheLightCastsShadow) {
    const RenderFrame frame;  // sunlight travels along (-0.35, -1, -0.25)
    // This is 0.025 above the top face of the unit box at the origin; the blocker sits 3 units
    // from there towards the light, so it stands in the way of the sun.
    const glm::vec3 origin(0.0f, 0.525f, 0.0f);
    const glm::vec3 blocker = origin + 3.0f * glm::normalize(-frame.lightDirection);
    const std::vector<SoftwareRtBox> boxes = {boxAt({0, 0, 0}), boxAt(blocker)};
    RayTracingSettings s;
    s.ambientOcclusion = false;
    s.reflections = false;
    // With occlusion and reflections off only the shadow term moves x: 0.34 while blocked, 1 once
    // shadows are off.
    EXPECT_FLOAT_EQ(shadeSoftwareRt(frame, boxes, 0, s).x, 0.34f);
    s.shadows = false;
    EXPECT_FLOAT_EQ(shadeSoftwareRt(frame, boxes, 0, s).x, 1.0f);
}

TEST(SoftwareRayTracing, LowQualityTestsOnlyStraightUpForOcclusion) {
    const RenderFrame frame;
    RayTracingSettings s;
    s.shadows = false;
    s.reflections = false;
    s.quality = 0;
    // The upper box's bottom face is at y 0.7, 0.2 above the lower box's top, right in the single
    // upward occlusion ray; the box beside it is off that ray, so y stays 1 there.
    const std::vector<SoftwareRtBox> above = {boxAt({0, 0, 0}), boxAt({0, 1.2f, 0})};
    EXPECT_FLOAT_EQ(shadeSoftwareRt(frame, above, 0, s).y, 0.48f);
    const std::vector<SoftwareRtBox> beside = {boxAt({0, 0, 0}), boxAt({1.2f, 0.6f, 0})};
    EXPECT_FLOAT_EQ(shadeSoftwareRt(frame, beside, 0, s).y, 1.0f);
    s.quality = 3;  // nine directions, the sideways one among them
    EXPECT_LT(shadeSoftwareRt(frame, beside, 0, s).y, 1.0f);
}

TEST(SoftwareRayTracing, ReflectionTakesTheNearestBoxHit) {
    RenderFrame frame;
    frame.cameraPosition = glm::vec3(0, 0, -10);
    RayTracingSettings s;
    s.shadows = false;
    s.ambientOcclusion = false;
    // From the lifted top centre the reflected ray runs down and forward (+Z).
    const std::vector<SoftwareRtBox> boxes = {boxAt({0, 0, 0}), boxAt({0, -1.357f, 3.53f}, 0.5f, {0, 1, 0, 1}),
                                              boxAt({0, -0.4f, 1.8f}, 0.5f, {1, 0, 0, 1})};
    // Both coloured boxes lie on the ray reflected forward from a view coming from z -10. z comes
    // from the nearer hit, the red box at z 1.8, not the green one farther on at z 3.53, and it
    // drops to 0 with reflections off.
    EXPECT_NEAR(shadeSoftwareRt(frame, boxes, 0, s).z, 0.2126f, 1e-6f);
    s.reflections = false;
    EXPECT_EQ(shadeSoftwareRt(frame, boxes, 0, s).z, 0.0f);
}

} // namespace
} // namespace halvek
