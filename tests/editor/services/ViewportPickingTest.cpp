// Viewport rays and projection agree with each other for random cameras;
// picking spheres, terrain marching, the ground ray and segment distances.
#include "editor/services/ViewportPicking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {
namespace {

// The view-projection the editor frame renders the viewport with: right-handed
// look-at, 60 degrees vertical, depth -1..1, y flipped to point down.
glm::mat4 editorViewProjection(const glm::vec3& eye, float yaw, float pitch, const glm::vec2& size) {
    // The projection uses the viewport's own aspect (width over height) and a 0.05 near plane; the
    // 500 far plane only bounds depth.
    glm::mat4 projection = glm::perspective(glm::radians(kViewportFovDegrees), size.x / size.y, 0.05f, 500.0f);
    // Negating the Y scale makes clip-space Y grow downward like pixel rows; without it every
    // projected pixel would land mirrored vertically, and the ray check below would fail.
    projection[1][1] *= -1.0f;
    // The view looks from the eye toward eye plus the camera's forward vector, with world +Y as
    // up, so yaw and pitch alone set the orientation.
    const glm::mat4 view = glm::lookAt(eye, eye + cameraForward(yaw, pitch), glm::vec3(0.0f, 1.0f, 0.0f));
    // Column-vector order: the view transform applies first, then the projection.
    return projection * view;
}

// Two independent paths are compared: worldToScreen goes through the matrix, while
// screenPointToRay rebuilds the ray from yaw, pitch and viewport size alone.
TEST(ViewportPicking, ScreenToRayInvertsWorldToScreen) {
    // A fixed seed makes the 200 cameras and 5000 points the same on every run, so a failure can
    // be reproduced by its camera and point indices.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int checked = 0;
    for (int camera = 0; camera < 200; ++camera) {
        // Eyes span -100..100 in X and Z and -10..50 in height.
        const glm::vec3 eye(unit(rng) * 200.0f - 100.0f, unit(rng) * 60.0f - 10.0f, unit(rng) * 200.0f - 100.0f);
        // Yaw covers -6..6 radians, almost a full turn either way.
        const float yaw = unit(rng) * 12.0f - 6.0f;
        // Pitch stays within ±1.45 radians, short of ±π/2, so forward is never parallel to the
        // look-at up vector, where the view matrix would degenerate.
        const float pitch = unit(rng) * 2.9f - 1.45f;
        // Widths of 100..1900 and heights of 100..1100 give a wide range of aspect ratios.
        const glm::vec2 size(100.0f + unit(rng) * 1800.0f, 100.0f + unit(rng) * 1000.0f);
        // A nonzero origin checks that worldToScreen adds the viewport's offset, which is
        // subtracted again below.
        const glm::vec2 origin(unit(rng) * 300.0f, unit(rng) * 200.0f);
        const glm::mat4 viewProjection = editorViewProjection(eye, yaw, pitch, size);
        for (int p = 0; p < 25; ++p) {
            // Points lie in an 80-unit cube around the eye, so many are behind the camera or off
            // screen and get skipped.
            const glm::vec3 point = eye + glm::vec3(unit(rng) * 80.0f - 40.0f, unit(rng) * 80.0f - 40.0f,
                                                    unit(rng) * 80.0f - 40.0f);
            const auto pixel = worldToScreen(point, viewProjection, origin, size);
            if (!pixel) {
                continue;
            }
            const glm::vec2 local = *pixel - origin;
            // Off-viewport pixels are skipped because screenPointToRay clamps to the border, as
            // DegenerateViewports shows, so its ray would not aim at the point.
            if (local.x < 0.0f || local.y < 0.0f || local.x > size.x || local.y > size.y) {
                continue;
            }
            const glm::vec3 ray = screenPointToRay(local.x, local.y, size, yaw, pitch);
            const glm::vec3 expected = glm::normalize(point - eye);
            ASSERT_NEAR(glm::length(ray), 1.0f, 1e-5f);
            // A dot product above 0.99999 allows at most about 0.26 degrees between the two
            // directions.
            ASSERT_GT(glm::dot(ray, expected), 0.99999f)
                << "camera " << camera << " point " << p << " pixel " << local.x << "," << local.y;
            ++checked;
        }
    }
    // At least 500 of the 5000 candidates must survive the skips, so the test cannot pass with
    // nothing checked.
    EXPECT_GT(checked, 500);
}

// Pixel (900, 270) in a 960 x 540 viewport is 420 right of centre and exactly on the middle row.
TEST(ViewportPicking, ClickRightOfCentreLooksRightOfTheCamera) {
    // Looking along +Z with +Y up, the right-hand side of the image is -X.
    const glm::vec3 ray = screenPointToRay(900.0f, 270.0f, {960.0f, 540.0f}, 0.0f, 0.0f);
    EXPECT_LT(ray.x, -0.3f);
    EXPECT_NEAR(ray.y, 0.0f, 1e-5f);
    // Row 0 is the top edge, so this ray must rise.
    const glm::vec3 top = screenPointToRay(480.0f, 0.0f, {960.0f, 540.0f}, 0.0f, 0.0f);
    EXPECT_GT(top.y, 0.3f);
}

TEST(ViewportPicking, DegenerateViewports) {
    // 0 x 0: coordinates divide by 1 (and clamp), the aspect is 16/9; still a unit ray.
    const glm::vec3 zero = screenPointToRay(10.0f, 10.0f, {0.0f, 0.0f}, 0.3f, -0.2f);
    EXPECT_NEAR(glm::length(zero), 1.0f, 1e-5f);
    // With a 0 x 0 size, x = 10 divided by 1 clamps to the far edge, so (10, 10) gives the
    // bottom-right corner; at 16/9 this matches the corner of 1600 x 900.
    EXPECT_EQ(zero, screenPointToRay(1600.0f, 900.0f, {1600.0f, 900.0f}, 0.3f, -0.2f));
    // One pixel high: the aspect is 16/9, not width / 1.
    EXPECT_EQ(screenPointToRay(0.0f, 0.0f, {300.0f, 1.0f}, 0.3f, -0.2f),
              screenPointToRay(0.0f, 0.0f, {1600.0f, 900.0f}, 0.3f, -0.2f));
    // Points outside the viewport clamp to its border.
    EXPECT_EQ(screenPointToRay(-50.0f, 2000.0f, {800.0f, 600.0f}, 1.0f, 0.5f),
              screenPointToRay(0.0f, 600.0f, {800.0f, 600.0f}, 1.0f, 0.5f));
}

// A camera at the origin with yaw and pitch 0 looks along +Z.
TEST(ViewportPicking, WorldToScreenRejectsPointsBehindOrTooNear) {
    const glm::vec2 size(960.0f, 540.0f);
    const glm::mat4 vp = editorViewProjection({0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, size);
    EXPECT_FALSE(worldToScreen({0.0f, 0.0f, -5.0f}, vp, {0.0f, 0.0f}, size));
    // This point lies past the projection's 0.05 near plane, yet worldToScreen still rejects it as
    // too near.
    EXPECT_FALSE(worldToScreen({0.0f, 0.0f, 0.07f}, vp, {0.0f, 0.0f}, size));
    // Centre of the view: origin (100, 50) plus half of 960 x 540 gives (580, 320).
    const auto centre = worldToScreen({0.0f, 0.0f, 10.0f}, vp, {100.0f, 50.0f}, size);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, 580.0f, 1e-3f);
    EXPECT_NEAR(centre->y, 320.0f, 1e-3f);
    // Above the camera is nearer the top of the image; beside it may fall outside.
    const auto above = worldToScreen({0.0f, 3.0f, 10.0f}, vp, {0.0f, 0.0f}, size);
    ASSERT_TRUE(above);
    EXPECT_LT(above->y, 270.0f);
    const auto beside = worldToScreen({-100.0f, 0.0f, 10.0f}, vp, {0.0f, 0.0f}, size);
    ASSERT_TRUE(beside);
    // -X is to the right, and at depth 10, 100 units aside lies far past the 960-pixel width, yet
    // it is still returned.
    EXPECT_GT(beside->x, size.x);
    // Just past the near plane far to the side lands tens of thousands of
    // viewports away; a point at no finite place lands nowhere.
    EXPECT_FALSE(worldToScreen({-100.0f, 0.0f, 0.2f}, vp, {0.0f, 0.0f}, size));
    EXPECT_FALSE(worldToScreen({0.0f, 1e30f, 1.0f}, vp, {0.0f, 0.0f}, size));
    EXPECT_FALSE(worldToScreen({std::nanf(""), 0.0f, 10.0f}, vp, {0.0f, 0.0f}, size));
}

// A flat terrain 64 x 64 around (x, ?, z) at height y.
Entity& addFlatTerrain(Scene& scene, float x, float y, float z) {
    Entity& e = scene.createEntity("Terrain");
    TerrainComponent terrain;
    // A zero amplitude leaves the terrain flat at the transform's height, which gives the exact
    // ground crossings used below.
    terrain.heightAmplitude = 0.0f;
    e.terrain = terrain;
    e.transform.position = {x, y, z};
    return e;
}

// Most pick cases cast from the world origin straight along +Z.
const glm::vec3 kAlongZ(0.0f, 0.0f, 1.0f);

// Each case builds a fresh scene; expected ids follow creation order, 1 for the first entity and 2
// for the second.
TEST(ViewportPicking, PickEntityRules) {
    struct Case {
        const char* name;
        void (*build)(Scene&);
        glm::vec3 origin;
        glm::vec3 direction;
        float maxDistance;
        // nullopt means the ray must pick nothing.
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"empty and trigger-only entities are never picked",
         [](Scene& s) {
             s.createEntity("Empty").transform.position = {0, 0, 5};
             s.createEntity("Trigger").trigger = TriggerComponent{};
             s.entities().back().transform.position = {0, 0, 6};
         },
         {0, 0, 0}, kAlongZ, 500.0f, std::nullopt},
        {"disabled entities and hidden meshes are picked",
         [](Scene& s) {
             Entity& e = s.createEntity("Hidden");
             e.enabled = false;
             e.mesh = MeshComponent{"a.glb", 0, false};
             e.transform.position = {0, 0, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"a scaled player start keeps radius 0.75 around a centre 0.9 up (hit)",
         [](Scene& s) {
             Entity& e = s.createEntity("Start");
             e.playerStart = PlayerStartComponent{};
             e.transform.scale = {3, 3, 3};
             // The sphere centre is 0.9 above the unscaled position, which gives (0.7, 0, 5): 0.7
             // from the ray, inside radius 0.75; a centre scaled to 2.7 up would miss.
             e.transform.position = {0.7f, -0.9f, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"a scaled player start keeps radius 0.75 (miss)",
         [](Scene& s) {
             Entity& e = s.createEntity("Start");
             e.playerStart = PlayerStartComponent{};
             e.transform.scale = {3, 3, 3};
             // The centre sits 0.8 from the ray, just outside 0.75.
             e.transform.position = {0.8f, -0.9f, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, std::nullopt},
        {"of two equally near spheres the first stored wins",
         [](Scene& s) {
             s.createEntity("A").audioSource = AudioSourceComponent{};
             // A and B are both 0.2 from the ray at the same depth, so their hit distances tie and
             // the earlier id 1 must be kept.
             s.entities().back().transform.position = {0.2f, 0, 5};
             s.createEntity("B").audioSource = AudioSourceComponent{};
             s.entities().back().transform.position = {-0.2f, 0, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"the nearer sphere wins over an earlier farther one",
         [](Scene& s) {
             s.createEntity("Far").mesh = MeshComponent{};
             s.entities().back().transform.position = {0, 0, 9};
             s.createEntity("Near").mesh = MeshComponent{};
             // Near, at depth 4, was created second, so id 2 must beat Far at depth 9.
             s.entities().back().transform.position = {0, 0, 4};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 2u},
        {"a sphere collider grows the pick sphere with the largest scale",
         [](Scene& s) {
             Entity& e = s.createEntity("Ball");
             e.mesh = MeshComponent{};
             e.rigidBody = RigidBodyComponent{};
             e.rigidBody->collider = ColliderShape::Sphere;
             e.rigidBody->radius = 1.0f;
             // Radius 1 times the largest scale, 2, gives 2, which reaches x = 1.9; using the
             // smallest scale, 0.5, would miss.
             e.transform.scale = {2, 0.5f, 0.5f};
             e.transform.position = {1.9f, 0, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"a box collider uses its scaled half extents",
         [](Scene& s) {
             Entity& e = s.createEntity("Crate");
             e.mesh = MeshComponent{};
             e.rigidBody = RigidBodyComponent{};
             e.rigidBody->halfExtents = {3, 4, 0};
             // 4.9 off the ray is still hit: the length of half extents (3, 4, 0) is 5.
             e.transform.position = {4.9f, 0, 5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"a sphere beyond the maximum distance is missed",
         [](Scene& s) {
             s.createEntity("Far").mesh = MeshComponent{};
             // The sphere at depth 50 lies past the 20-unit limit.
             s.entities().back().transform.position = {0, 0, 50};
         },
         {0, 0, 0}, kAlongZ, 20.0f, std::nullopt},
        {"a ray starting inside a sphere picks it",
         [](Scene& s) {
             // The entity stays at its default position, which this case expects to enclose the
             // ray origin.
             s.createEntity("Around").mesh = MeshComponent{};
         },
         {0, 0, 0}, kAlongZ, 500.0f, 1u},
        {"a sphere behind the ray is missed",
         [](Scene& s) {
             s.createEntity("Behind").mesh = MeshComponent{};
             s.entities().back().transform.position = {0, 0, -5};
         },
         {0, 0, 0}, kAlongZ, 500.0f, std::nullopt},
        {"a terrain behind an entity sphere is not returned",
         [](Scene& s) {
             s.createEntity("Rock").mesh = MeshComponent{};
             // The ray from (0, 6, 0) at 45° down reaches (0, 4, 2) at t = 2√2 ≈ 2.83, before the
             // ground at t = 6√2 ≈ 8.49.
             s.entities().back().transform.position = {0, 4, 2};
             addFlatTerrain(s, 0, 0, 0);
         },
         {0, 6, 0}, glm::normalize(glm::vec3(0, -1, 1)), 500.0f, 1u},
        {"a terrain in front of an entity sphere is returned",
         [](Scene& s) {
             s.createEntity("Rock").mesh = MeshComponent{};
             // The rock is on the ray at t = 8√2 ≈ 11.3, under the ground, so the terrain's 8.49
             // is nearer.
             s.entities().back().transform.position = {0, -2, 8};
             addFlatTerrain(s, 0, 0, 0);
         },
         {0, 6, 0}, glm::normalize(glm::vec3(0, -1, 1)), 500.0f, 2u},
        {"with a maximum distance of 0.05 no terrain is tested",
         [](Scene& s) { addFlatTerrain(s, 0, 0, 0); },
         {0, 0, 0}, glm::vec3(0, -1, 0), 0.05f, std::nullopt},
        {"a later, lower terrain marches only up to the best distance so far",
         [](Scene& s) {
             addFlatTerrain(s, 0, 0, 0);
             // The lower terrain would be crossed at t = 7√2 ≈ 9.9, past the first terrain's 8.49,
             // so id 1 stays.
             addFlatTerrain(s, 0, -1, 0);
         },
         {0, 6, 0}, glm::normalize(glm::vec3(0, -1, 1)), 500.0f, 1u},
        {"a later, higher terrain nearer on the ray wins",
         [](Scene& s) {
             addFlatTerrain(s, 0, 0, 0);
             // Ground at height 3 is crossed at t = 3√2 ≈ 4.24, nearer than 8.49, so the later
             // terrain wins.
             addFlatTerrain(s, 0, 3, 0);
         },
         {0, 6, 0}, glm::normalize(glm::vec3(0, -1, 1)), 500.0f, 2u},
    };
    for (const Case& c : cases) {
        Scene scene("Pick");
        c.build(scene);
        EXPECT_EQ(pickEntity(scene, c.origin, c.direction, c.maxDistance), c.expected) << c.name;
    }
}

TEST(ViewportPicking, TerrainIsHitAtTheFirstSampleWithinReach) {
    Scene scene("Pick");
    addFlatTerrain(scene, 0, 0, 0);
    scene.createEntity("Marker").mesh = MeshComponent{};
    // The marker is on the ray at t = 9√2 ≈ 12.7.
    scene.entities().back().transform.position = {0, -3, 9};  // on the ray, beneath the ground
    const glm::vec3 origin(0, 6, 0);
    const glm::vec3 direction = glm::normalize(glm::vec3(0, -1, 1));
    // The ground is reached at t = 6 * sqrt(2) = 8.485; the first sample with
    // p.y <= 0.08 is t = 0.05 + 19 * 0.45 = 8.6, nearer than the marker's sphere.
    const auto id = pickEntity(scene, origin, direction, 500.0f);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1u);
}

// With no terrain in range, a point along the ray is still returned: 8 units, or the maximum
// distance if that is shorter.
TEST(ViewportPicking, RaycastTerrainFindsGroundOrFallsBack) {
    Scene empty("Empty");
    const glm::vec3 eye(2.0f, 10.0f, -3.0f);
    const glm::vec3 sky = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));
    const glm::vec3 down = glm::normalize(glm::vec3(0.5f, -1.0f, 0.25f));

    auto hit = raycastTerrain(empty, eye, sky, 500.0f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(glm::length(*hit - (eye + 8.0f * sky)), 0.0f, 1e-4f);
    hit = raycastTerrain(empty, eye, sky, 5.0f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(glm::length(*hit - (eye + 5.0f * sky)), 0.0f, 1e-4f);

    // The unnormalised direction (0.5, -1, 0.25) drops 10 units to y = 0 after moving 5 in X and
    // 2.5 in Z: (7, 0, -0.5).
    hit = raycastTerrain(empty, eye, down, 500.0f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->y, 0.0f, 1e-5f);
    EXPECT_NEAR(hit->x, 7.0f, 1e-4f);
    EXPECT_NEAR(hit->z, -0.5f, 1e-4f);
    // The crossing beyond the maximum distance is not taken.
    hit = raycastTerrain(empty, eye, down, 3.0f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(glm::length(*hit - (eye + 3.0f * down)), 0.0f, 1e-4f);

    Scene ground("Ground");
    // Flat ground at height 2, so the crossing now lies 8 units of height below the eye.
    addFlatTerrain(ground, 0, 2, 0);
    hit = raycastTerrain(ground, eye, down, 500.0f);
    ASSERT_TRUE(hit);
    // The result's height is exactly the terrain's, not the height of the march sample.
    EXPECT_FLOAT_EQ(hit->y, 2.0f);
    // The first march sample at most 0.05 above the ground: within a step of the crossing.
    const float crossing = 8.0f / -down.y;
    // The distance along the ray is recovered from the X offset alone.
    const float along = (hit->x - eye.x) / down.x;
    EXPECT_GE(along, crossing - 0.06f);
    EXPECT_LT(along, crossing + 0.3f);

    // A sky ray over a terrain: 8 units along, at the terrain height there.
    hit = raycastTerrain(ground, eye, sky, 500.0f);
    ASSERT_TRUE(hit);
    // The sky ray never meets the ground; its fallback point 8 along is dropped to the terrain
    // height.
    EXPECT_FLOAT_EQ(hit->y, 2.0f);
    EXPECT_NEAR(hit->x, (eye + 8.0f * sky).x, 1e-4f);
}

// Each case is a 3-4-5 triangle or lies on an axis, so the expected distances are exact.
TEST(ViewportPicking, DistanceToSegment) {
    struct Case {
        glm::vec2 point, a, b;
        float expected;
    };
    const Case cases[] = {
        {{3, 4}, {0, 0}, {0, 0}, 5.0f},       // a = b: distance to a
        {{13, 4}, {0, 0}, {10, 0}, 5.0f},     // beyond b: measured to b
        {{-3, -4}, {0, 0}, {10, 0}, 5.0f},    // before a: measured to a
        {{5, 7}, {0, 0}, {10, 0}, 7.0f},      // beside the middle
        {{5, 5}, {0, 0}, {10, 10}, 0.0f},     // on the segment
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(distanceToSegment2D(c.point, c.a, c.b), c.expected, 1e-5f);
    }
}

} // namespace
} // namespace halvek
