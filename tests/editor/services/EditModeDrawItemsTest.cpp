// Marker and mesh draw items: order, shapes, colours, flags and placement;
// the sun elevation curve.
#include "editor/services/EditModeDrawItems.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek {
namespace {

// Column 3 of the model matrix is its translation.
glm::vec3 centreOf(const DrawItem& item) { return glm::vec3(item.model[3]); }
// Each of the first three columns is one local axis with its scale folded in, so its length is the
// item's size along that axis.
glm::vec3 axisOf(const DrawItem& item, int axis) { return glm::vec3(item.model[axis]); }

void expectNear(const glm::vec3& a, const glm::vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(EditModeDrawItems, MarkersThenMeshInFrameOrder) {
    Entity e;
    e.id = 7;
    e.transform.position = {1.0f, 2.0f, 3.0f};
    e.transform.rotationDegrees = {20.0f, 0.0f, 10.0f};
    e.transform.scale = {2.0f, 2.0f, 2.0f};
    e.playerStart = PlayerStartComponent{};
    e.audioSource = AudioSourceComponent{};
    e.mesh = MeshComponent{"crate.glb"};
    RenderFrame frame;
    appendPlayerStartMarker(e, frame, false);
    appendAudioSourceMarker(e, frame, false);
    // The arguments are mesh handle 5, texture handle 9 and no bone palette.
    appendMeshEntity(e, false, frame, 5, 9, nullptr);
    // The 7 items are 2 for the player start (body, arrow), 4 for the audio source (body, three
    // bars) and 1 for the mesh.
    ASSERT_EQ(frame.drawItems.size(), 7u);

    const std::uint32_t shapes[] = {1, 0, 1, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(frame.drawItems[i].builtinShape, shapes[i]) << i;
        EXPECT_FALSE(frame.drawItems[i].isStatic) << i;
        // Marker items use mesh handle 0; only the entity's own item carries handle 5.
        EXPECT_EQ(frame.drawItems[i].mesh, i == 6 ? 5u : 0u) << i;
    }
    // Player start: default shadow casting, no level of detail.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(frame.drawItems[i].castsShadow);
        EXPECT_FALSE(frame.drawItems[i].lodEnabled);
        EXPECT_EQ(frame.drawItems[i].color, glm::vec4(0.08f, 0.72f, 0.28f, 1.0f));
        EXPECT_FLOAT_EQ(frame.drawItems[i].emissive, 0.22f);
        EXPECT_FLOAT_EQ(frame.drawItems[i].roughness, 0.35f);
        EXPECT_FLOAT_EQ(frame.drawItems[i].metallic, 0.08f);
    }
    // The player body sits 0.9 above the entity. Neither the scale of 2 nor the rotation moves
    // that offset.
    expectNear(centreOf(frame.drawItems[0]), {1.0f, 2.9f, 3.0f}, "player body");
    // Audio marker: no shadows, bars along world +X whatever the rotation and scale.
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_FALSE(frame.drawItems[i].castsShadow);
        EXPECT_FALSE(frame.drawItems[i].lodEnabled);
        EXPECT_EQ(frame.drawItems[i].color, glm::vec4(0.18f, 0.56f, 0.88f, 1.0f));
        EXPECT_FLOAT_EQ(frame.drawItems[i].emissive, 0.3f);
    }
    // The audio body centre is 0.35 above the entity, and its Y column stays 0.35 long despite the
    // scale of 2.
    expectNear(centreOf(frame.drawItems[2]), {1.0f, 2.35f, 3.0f}, "audio body");
    expectNear(axisOf(frame.drawItems[2], 1), {0.0f, 0.35f, 0.0f}, "audio body height");
    for (int i = 0; i < 3; ++i) {
        const DrawItem& bar = frame.drawItems[3 + static_cast<std::size_t>(i)];
        // The bars start 0.35 along +X from the entity and step 0.22, so x is 1.35, 1.57 and 1.79,
        // all at height 2.48.
        expectNear(centreOf(bar), {1.35f + 0.22f * static_cast<float>(i), 2.48f, 3.0f}, "bar");
        expectNear(axisOf(bar, 0), {0.08f, 0.0f, 0.0f}, "bar length");
    }
    // The mesh item carries the full transform and the handles.
    const DrawItem& mesh = frame.drawItems[6];
    // The mesh item uses the entity's full transform matrix unchanged.
    EXPECT_EQ(mesh.model, e.transform.toMatrix());
    EXPECT_EQ(mesh.texture, 9u);
    EXPECT_TRUE(mesh.castsShadow);
    EXPECT_TRUE(mesh.lodEnabled);
}

TEST(EditModeDrawItems, SelectionColours) {
    Entity plain;
    plain.audioSource = AudioSourceComponent{};
    plain.playerStart = PlayerStartComponent{};
    RenderFrame frame;
    appendMeshEntity(plain, true, frame, 0, 0, nullptr);
    appendMeshEntity(plain, false, frame, 0, 0, nullptr);
    appendPlayerStartMarker(plain, frame, true);
    appendAudioSourceMarker(plain, frame, true);
    // The 8 items are the two mesh items, then 2 player-start items and 4 audio items, all
    // selected.
    ASSERT_EQ(frame.drawItems.size(), 8u);
    EXPECT_EQ(frame.drawItems[0].color, glm::vec4(0.95f, 0.58f, 0.12f, 1.0f));
    EXPECT_FLOAT_EQ(frame.drawItems[0].emissive, 0.15f);
    EXPECT_EQ(frame.drawItems[1].color, glm::vec4(0.27f, 0.36f, 0.42f, 1.0f));
    EXPECT_FLOAT_EQ(frame.drawItems[1].emissive, 0.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(frame.drawItems[static_cast<std::size_t>(i)].roughness, 0.62f);
        EXPECT_FLOAT_EQ(frame.drawItems[static_cast<std::size_t>(i)].metallic, 0.18f);
    }
    EXPECT_EQ(frame.drawItems[2].color, glm::vec4(0.15f, 1.0f, 0.35f, 1.0f));
    // Item 3 is the selected player-start arrow and item 7 the last selected audio bar; each has
    // its own emissive value.
    EXPECT_FLOAT_EQ(frame.drawItems[3].emissive, 0.55f);
    EXPECT_EQ(frame.drawItems[4].color, glm::vec4(0.3f, 0.82f, 1.0f, 1.0f));
    EXPECT_FLOAT_EQ(frame.drawItems[7].emissive, 0.7f);

    // With a material the selection changes nothing.
    Entity painted;
    painted.material = MaterialComponent{};
    painted.material->baseColor = {0.1f, 0.2f, 0.3f, 0.4f};
    painted.material->roughness = 0.9f;
    painted.material->metallic = 0.6f;
    painted.material->emissive = 0.25f;
    RenderFrame materials;
    // With a material, both the selected and the plain item take all four values from it.
    appendMeshEntity(painted, true, materials, 3, 0, nullptr);
    appendMeshEntity(painted, false, materials, 3, 0, nullptr);
    for (const DrawItem& item : materials.drawItems) {
        EXPECT_EQ(item.color, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
        EXPECT_FLOAT_EQ(item.roughness, 0.9f);
        EXPECT_FLOAT_EQ(item.metallic, 0.6f);
        EXPECT_FLOAT_EQ(item.emissive, 0.25f);
    }
}

TEST(EditModeDrawItems, BonePaletteOnlyWhenNotEmpty) {
    Entity e;
    e.mesh = MeshComponent{};
    const std::vector<glm::mat4> empty;
    const std::vector<glm::mat4> palette{glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0.0f, 1.0f, 0.0f})};
    RenderFrame frame;
    // A null palette and an empty one both leave the item's palette empty; only a non-empty
    // palette is copied.
    appendMeshEntity(e, false, frame, 1, 0, nullptr);
    appendMeshEntity(e, false, frame, 1, 0, &empty);
    appendMeshEntity(e, false, frame, 1, 0, &palette);
    ASSERT_EQ(frame.drawItems.size(), 3u);
    EXPECT_TRUE(frame.drawItems[0].bonePalette.empty());
    EXPECT_TRUE(frame.drawItems[1].bonePalette.empty());
    EXPECT_EQ(frame.drawItems[2].bonePalette, palette);
}

TEST(EditModeDrawItems, MarkersNeedTheirComponents) {
    Entity e;
    e.mesh = MeshComponent{};
    RenderFrame frame;
    appendPlayerStartMarker(e, frame, true);
    appendAudioSourceMarker(e, frame, true);
    // Without the matching components, selection alone produces no marker items.
    EXPECT_TRUE(frame.drawItems.empty());
    // A disabled player start still gets its marker.
    e.playerStart = PlayerStartComponent{false, false, 1.68f};
    appendPlayerStartMarker(e, frame, false);
    // Both flags false still yield the full two-item marker.
    EXPECT_EQ(frame.drawItems.size(), 2u);
}

TEST(EditModeDrawItems, PlayerStartArrowFollowsOnlyTheYaw) {
    Entity e;
    e.playerStart = PlayerStartComponent{};
    e.transform.position = {4.0f, 1.0f, -2.0f};
    e.transform.rotationDegrees = {30.0f, 90.0f, 15.0f};  // pitch and roll do not count
    e.transform.scale = {3.0f, 3.0f, 3.0f};              // nor does scale
    RenderFrame frame;
    appendPlayerStartMarker(e, frame, false);
    ASSERT_EQ(frame.drawItems.size(), 2u);
    const DrawItem& arrow = frame.drawItems[1];
    // A yaw of 90° moves the arrow's 0.58 forward offset onto +X, giving (4.58, 2.45, −2.0). The
    // scale of 3 changes neither that offset nor the sizes.
    expectNear(centreOf(arrow), {4.58f, 2.45f, -2.0f}, "arrow centre");
    // The long side (0.52) lies along world X.
    expectNear(axisOf(arrow, 2), {0.52f, 0.0f, 0.0f}, "arrow long side");
    expectNear(axisOf(arrow, 1), {0.0f, 0.13f, 0.0f}, "arrow up");
    // The body's X column stays 0.34 along world X, so the yaw does not turn the body.
    expectNear(axisOf(frame.drawItems[0], 0), {0.34f, 0.0f, 0.0f}, "body width");
}

TEST(EditModeDrawItems, SunElevationFactor) {
    // The expected values show 12 h gives 1, 6 h and 18 h give 0.375, and 5 h gives 0. Hours
    // outside 0–24 give the value of their wrapped hour: 30 h gives the 6 h value, −12 h the 12 h
    // value, 24 h the 0 h value.
    const std::pair<float, float> cases[] = {
        {12.0f, 1.0f}, {0.0f, 0.0f}, {6.0f, 0.375f}, {18.0f, 0.375f}, {30.0f, 0.375f},
        {24.0f, 0.0f}, {5.0f, 0.0f}, {7.0f, 1.0f}, {17.0f, 1.0f}, {-12.0f, 1.0f},
    };
    for (const auto& [hours, expected] : cases) {
        EXPECT_NEAR(sunElevationFactor(hours), expected, 1e-4f) << hours;
    }
}

} // namespace
} // namespace halvek
