// The render frame fill: camera matrices, sky and light over the day, sky
// bodies, the draw items of entities, and the shipped scenes drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "editor/services/EditModeDrawItems.h"
#include "editor/play/PlayMode.h"
#include "editor/services/QualityProfiles.h"
#include "editor/world/RenderFrameFill.h"
#include "engine/scene/SceneFile.h"
#include "render/prepare/RenderOptimizer.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TestPaths.h"

namespace halvek::test {
namespace {

void expectMatrixNear(const glm::mat4& actual, const glm::mat4& expected) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], 1e-4f * std::max(1.0f, std::fabs(expected[c][r])))
                << "[" << c << "][" << r << "]";
}

// Builds the projection the frame is expected to carry: right-handed, with depth in -1..1, the
// same vertical field of view that the camera test checks on frame.verticalFov, and a near plane
// of 0.05.
glm::mat4 expectedProjection(float aspect, float farPlane) {
    glm::mat4 p = glm::perspectiveRH_NO(1.0471976f, aspect, 0.05f, farPlane);
    // Negating [1][1] mirrors clip-space Y. Without this step every expected projection would
    // differ from the frame's in the sign of that entry, and every matrix check would fail.
    p[1][1] = -p[1][1];
    return p;
}

// In edit mode, draw distance 700 (Ultra) pairs with a far plane of 750. In play mode, draw
// distance 90 pairs with 500. The expected matrices are rebuilt here from glm, not read back from
// the code under test.
TEST(RenderFrameCamera, MatricesOfEditAndPlayCamera) {
    EditorHarness editor;
    EditorState& state = editor.state();
    // A 1280 by 640 viewport gives the aspect of 2.0 passed to expectedProjection below.
    state.viewportSize = {1280.0f, 640.0f};
    state.camera.position = {3.0f, 4.0f, -5.0f};
    state.camera.yaw = 0.7f;
    state.camera.pitch = -0.3f;
    state.qualityProfile = 3;  // Ultra: draw distance 700
    RenderFrame frame;
    // Default input has no window size, so the edit camera can only take its aspect from the
    // viewport.
    writeFrameCamera(state, InputState{}, frame);

    // Direction from yaw and pitch: x is sin(yaw)·cos(pitch), y is sin(pitch), z is
    // cos(yaw)·cos(pitch). Yaw and pitch of 0 look along +Z, which the play-mode check below
    // relies on.
    const glm::vec3 dir(std::sin(0.7f) * std::cos(-0.3f), std::sin(-0.3f), std::cos(0.7f) * std::cos(-0.3f));
    const glm::mat4 view = glm::lookAtRH(state.camera.position, state.camera.position + dir, glm::vec3(0, 1, 0));
    const glm::mat4 projection = expectedProjection(2.0f, 750.0f);
    expectMatrixNear(frame.viewProjection, projection * view);
    // Clearing the translation column keeps the sky centred on the camera while it still turns
    // with the view.
    glm::mat4 skyView = view;
    skyView[3] = glm::vec4(0, 0, 0, 1);
    expectMatrixNear(frame.skyViewProjection, projection * skyView);
    EXPECT_EQ(frame.cameraPosition, state.camera.position);
    EXPECT_FLOAT_EQ(frame.farPlane, 750.0f);
    EXPECT_FLOAT_EQ(frame.nearPlane, 0.05f);
    EXPECT_FLOAT_EQ(frame.verticalFov, 1.0471976f);
    // Only play mode captures the mouse; see the expectation after the second write.
    EXPECT_FALSE(frame.captureMouse);

    // Play mode looks through the player's eye; a tiny viewport falls back to the window.
    state.playing = true;
    state.playerEye = {1.0f, 1.68f, 2.0f};
    state.playerYaw = 0.0f;
    state.playerPitch = 0.0f;
    // The viewport is treated as too small, so the window's 1000 by 500 sets the aspect, again
    // 2.0. Had the 20 by 20 viewport been used, the aspect would be 1.0 and the projection check
    // would fail.
    state.viewportSize = {20.0f, 20.0f};
    state.qualityProfile = 0;  // draw distance 90: far plane stays 500
    InputState input;
    input.windowWidth = 1000;
    input.windowHeight = 500;
    writeFrameCamera(state, input, frame);
    // With player yaw and pitch at 0, the eye looks straight along +Z.
    expectMatrixNear(frame.viewProjection,
                     expectedProjection(2.0f, 500.0f) *
                         glm::lookAtRH(state.playerEye, state.playerEye + glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)));
    EXPECT_EQ(frame.cameraPosition, state.playerEye);
    EXPECT_TRUE(frame.captureMouse);
}

// The viewport rectangle is written from origin and size only while showViewport is on; otherwise
// the frame keeps RenderFrame's default.
TEST(RenderFrameCamera, ViewportRectangleOnlyWithTheViewportOpen) {
    EditorHarness editor;
    EditorState& state = editor.state();
    state.viewportOrigin = {100.4f, 50.5f};
    state.viewportSize = {640.0f, 360.0f};
    RenderFrame frame;
    writeFrameCamera(state, InputState{}, frame);
    // The origin rounds to the nearest pixel: 100.4 becomes 100 and 50.5 becomes 51. The size
    // passes through unchanged.
    EXPECT_EQ(frame.viewport, (std::array<std::int32_t, 4>{100, 51, 640, 360}));
    state.showViewport = false;
    RenderFrame closed;
    writeFrameCamera(state, InputState{}, closed);
    // This compares against a fresh RenderFrame, so the check holds whatever that default is.
    EXPECT_EQ(closed.viewport, RenderFrame{}.viewport);
}

// Sky colour, light and which sky bodies show at midnight, 6, noon and 18 h.
TEST(RenderFrameSky, OverTheDay) {
    // One row per hour: the expected normalized light direction, the expected clear colour, and
    // which sky bodies should be drawn.
    struct Case {
        float hours;
        glm::vec3 light;
        glm::vec3 sky;
        bool sun;
        bool moon;
        bool stars;
    };
    const WorldSettings defaults;
    const float s6 = sunElevationFactor(6.0f);  // (0 + 0.12) / 0.32 = 0.375
    // The horizon weight is a triangle that peaks at elevation factor 0.5. With s6 = 0.375,
    // |2·0.375 − 1| = 0.25, so h6 = 0.75 · 0.28 = 0.21, and 21 % of the horizon colour is mixed
    // into the base colour.
    const float h6 = (1.0f - std::fabs(2.0f * s6 - 1.0f)) * 0.28f;
    // The base colour is a straight lerp from the night sky to the day sky, weighted by the
    // elevation factor.
    const glm::vec3 base6 = defaults.nightSkyColor + (defaults.daySkyColor - defaults.nightSkyColor) * s6;
    // The light points down at noon and up at midnight (the sun is then below). At 6 h it points
    // along −X and at 18 h along +X. Every case keeps −0.38 in Z before normalizing. Dawn and dusk
    // share one sky colour because their elevation factors match.
    const std::vector<Case> cases{
        {0.0f, glm::normalize(glm::vec3(0.0f, 1.0f, -0.38f)), defaults.nightSkyColor, false, true, true},
        {6.0f, glm::normalize(glm::vec3(-0.82f, 0.0f, -0.38f)), base6 * (1.0f - h6) + defaults.horizonColor * h6, true,
         true, true},
        {12.0f, glm::normalize(glm::vec3(0.0f, -1.0f, -0.38f)), defaults.daySkyColor, true, false, false},
        {18.0f, glm::normalize(glm::vec3(0.82f, 0.0f, -0.38f)), base6 * (1.0f - h6) + defaults.horizonColor * h6, true,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        EditorHarness editor;
        EditorState& state = editor.state();
        state.scene = Scene("Sky");
        state.scene.world.timeOfDayHours = c.hours;
        RenderFrame frame;
        writeFrameCamera(state, InputState{}, frame);
        fillRenderFrame(state, frame);
        EXPECT_NEAR(glm::distance(frame.lightDirection, c.light), 0.0f, 1e-4f);
        EXPECT_NEAR(glm::distance(glm::vec3(frame.clearColor), c.sky), 0.0f, 1e-4f);
        EXPECT_EQ(frame.clearColor.a, 1.0f);
        // The sun and the moon add one item each, and the stars add 36. That gives 37 items at
        // midnight, 38 at 6 and 18 h, and 1 at noon.
        std::size_t expected = (c.sun ? 1u : 0u) + (c.moon ? 1u : 0u) + (c.stars ? 36u : 0u);
        EXPECT_EQ(frame.drawItems.size(), expected);
        for (const DrawItem& item : frame.drawItems) {
            EXPECT_TRUE(item.sky);
            EXPECT_FALSE(item.castsShadow);
            EXPECT_EQ(item.mesh, state.defaultMesh);
            // Every sky body stands at the sky distance of 240 (0.92 of it for stars).
            const float distance = glm::length(glm::vec3(item.model[3]));
            // Star items sit at 0.92 · 240 = 220.8; the sun and moon sit at 240.
            EXPECT_TRUE(std::fabs(distance - 240.0f) < 0.01f || std::fabs(distance - 220.8f) < 0.01f) << distance;
        }
        // The sun is the first item and stands opposite the light direction, because the light
        // travels from the sun toward the scene.
        if (c.sun) {
            EXPECT_NEAR(glm::distance(glm::normalize(glm::vec3(frame.drawItems[0].model[3])), -c.light), 0.0f, 1e-4f);
        }

        // Without a sky: dark fallback colour and no bodies, the light still moves.
        state.scene.world.skyEnabled = false;
        RenderFrame dark;
        fillRenderFrame(state, dark);
        // This fallback colour is constant; it does not follow the hour, unlike the light.
        EXPECT_EQ(dark.clearColor, glm::vec4(0.018f, 0.024f, 0.031f, 1.0f));
        EXPECT_TRUE(dark.drawItems.empty());
        EXPECT_NEAR(glm::distance(dark.lightDirection, c.light), 0.0f, 1e-4f);
    }
}

// A profile index of 9 is clamped to the last profile, index 3 (Ultra in the camera test). Its
// draw distance of 700 and its culling and detail settings are copied into the frame. Dynamic
// resolution comes from the state, not from the profile.
TEST(RenderFrameFill, QualityValuesComeFromTheProfile) {
    EditorHarness editor;
    EditorState& state = editor.state();
    state.qualityProfile = 9;  // clamped to Ultra
    state.dynamicResolution = true;
    RenderFrame frame;
    fillRenderFrame(state, frame);
    EXPECT_EQ(frame.drawDistance, 700.0f);
    EXPECT_FALSE(frame.occlusionCulling);
    EXPECT_FALSE(frame.levelOfDetail);
    EXPECT_TRUE(frame.dynamicResolution);
    EXPECT_EQ(frame.renderScale, 1.0f);
}

// The fixture turns the sky off so that every draw item comes from an entity. Otherwise up to 38
// sky bodies would pad the counts.
class EntityFillTest : public ::testing::Test {
protected:
    EntityFillTest() {
        state().scene = Scene("Entities");
        state().scene.world.skyEnabled = false;
    }
    EditorState& state() { return editor.state(); }
    // The state of a harness of a case's own, on this fixture's project, with
    // an empty scene and no sky.
    EditorState& emptySceneIn(EditorHarness& fresh, const char* name) {
        EditorState& s = fresh.state();
        // Pointing the fresh harness at this fixture's root lets it resolve the asset files that
        // each case writes under editor.root()/assets.
        s.engineRoot = editor.root();
        s.scene = Scene(name);
        s.scene.world.skyEnabled = false;
        return s;
    }
    // The camera is written before the fill, as in every other fill here, so that the frame's view
    // is set when the items are built.
    RenderFrame fill() {
        RenderFrame frame;
        writeFrameCamera(state(), InputState{}, frame);
        fillRenderFrame(state(), frame);
        return frame;
    }
    EditorHarness editor;
};

// An entity without components draws nothing, except as the selected box in edit mode. That box
// uses mesh handle 0, and play mode drops it.
TEST_F(EntityFillTest, SelectedEmptyEntityIsABoxOnlyInEditMode) {
    Entity& empty = state().scene.createEntity("Empty");
    state().selectedEntityId = empty.id;
    RenderFrame edit = fill();
    ASSERT_EQ(edit.drawItems.size(), 1u);
    EXPECT_EQ(edit.drawItems[0].mesh, 0u);
    state().playing = true;
    EXPECT_TRUE(fill().drawItems.empty());
}

// triangleObj(40) spans 0..40 in X and Y at Z 0. The bounds centre is therefore (20, 20, 0), and
// the radius is half the diagonal, |(40, 40, 0)| / 2 = 20·√2 ≈ 28.28. Invisible meshes and
// disabled entities add no item, so only one item is left.
TEST_F(EntityFillTest, MeshBoundsComeFromTheImportedModel) {
    writeFile(editor.root() / "assets" / "big.obj", triangleObj(40.0f));
    Entity& big = state().scene.createEntity("Big");
    big.mesh = MeshComponent{"assets/big.obj", 0, true};
    Entity& hidden = state().scene.createEntity("Hidden");
    hidden.mesh = MeshComponent{"assets/big.obj", 0, false};
    Entity& off = state().scene.createEntity("Off");
    off.mesh = MeshComponent{"assets/big.obj", 0, true};
    off.enabled = false;
    const RenderFrame frame = fill();
    ASSERT_EQ(frame.drawItems.size(), 1u);
    const DrawItem& item = frame.drawItems[0];
    EXPECT_NE(item.mesh, 0u);
    EXPECT_EQ(item.boundsCenter, glm::vec3(20.0f, 20.0f, 0.0f));
    EXPECT_NEAR(item.boundsRadius, std::sqrt(2.0f) * 20.0f, 1e-3f);
}

// The sway is applied to a copy for drawing. The scene's rotation stays as it was, and the item's
// translation still equals the entity position; only its rotation part differs.
TEST_F(EntityFillTest, WindSwayTiltsTheDrawnModelNotTheScene) {
    writeFile(editor.root() / "assets" / "tree.obj", triangleObj());
    Entity& tree = state().scene.createEntity("Tree");
    tree.mesh = MeshComponent{"assets/tree.obj", 0, true};
    tree.vegetation = VegetationComponent{};
    tree.vegetation->windStrength = 1.0f;
    tree.transform.position = {3.0f, 0.0f, 2.0f};
    const Transform before = tree.transform;
    const RenderFrame frame = fill();
    ASSERT_EQ(frame.drawItems.size(), 1u);
    const Entity& after = state().scene.entities().back();
    EXPECT_EQ(after.transform.rotationDegrees, before.rotationDegrees);
    EXPECT_EQ(glm::vec3(frame.drawItems[0].model[3]), before.position);
    EXPECT_NE(frame.drawItems[0].model, before.toMatrix());  // tilted by the wind
}

// The mesh path names no file, yet one item is drawn, from the terrain's tile stream (one upload
// counted). Tile items are neither instanced nor used as occluders.
TEST_F(EntityFillTest, TerrainWithAMeshDrawsOnlyItsTiles) {
    Entity& ground = state().scene.createEntity("Ground");
    ground.terrain = TerrainComponent{};
    ground.terrain->resolution = 9;
    ground.mesh = MeshComponent{"assets/nothing.obj", 0, true};
    const RenderFrame frame = fill();
    ASSERT_EQ(frame.drawItems.size(), 1u);
    EXPECT_FALSE(frame.drawItems[0].instanceable);
    EXPECT_FALSE(frame.drawItems[0].occluder);  // a height field hides nothing behind its sphere
    EXPECT_EQ(state().terrainStreamUploads, 1u);
}

// Mesh items are kept from frame to frame: whatever changed in between (an
// entity, the selection, play mode, the scene, an asset, the engine root),
// the frame equals one filled with nothing kept.
TEST_F(EntityFillTest, KeptItemsFollowEveryChange) {
    // Entity "a" gets a textured material and "b" a different model size, so every change below
    // alters something a kept item holds.
    writeFile(editor.root() / "assets" / "a.obj", triangleObj());
    writeFile(editor.root() / "assets" / "b.obj", triangleObj(3.0f));
    writeFile(editor.root() / "assets" / "a.tga", tinyTga());
    writeFile(editor.root() / "assets" / "b.tga", tinyTga());
    struct Case {
        const char* what;
        void (*change)(EditorState& state, Entity& painted, Entity& plain);
    };
    const Case cases[] = {
        {"nothing", [](EditorState&, Entity&, Entity&) {}},
        {"moved", [](EditorState&, Entity& e, Entity&) { e.transform.position.y += 2.0f; }},
        {"turned", [](EditorState&, Entity& e, Entity&) { e.transform.rotationDegrees.z = 30.0f; }},
        {"scaled", [](EditorState&, Entity& e, Entity&) { e.transform.scale.x = 4.0f; }},
        {"recoloured", [](EditorState&, Entity& e, Entity&) { e.material->baseColor.g = 0.1f; }},
        {"rougher", [](EditorState&, Entity& e, Entity&) { e.material->roughness = 0.05f; }},
        {"metal", [](EditorState&, Entity& e, Entity&) { e.material->metallic = 1.0f; }},
        {"glowing", [](EditorState&, Entity& e, Entity&) { e.material->emissive = 3.0f; }},
        {"other texture", [](EditorState&, Entity& e, Entity&) { e.material->textures[0] = "assets/b.tga"; }},
        {"material dropped", [](EditorState&, Entity& e, Entity&) { e.material.reset(); }},
        {"untextured material gets a texture",
         [](EditorState& s, Entity&, Entity&) { s.scene.entities().back().material->textures[0] = "assets/b.tga"; }},
        {"other model", [](EditorState&, Entity& e, Entity&) { e.mesh->path = "assets/b.obj"; }},
        {"hidden", [](EditorState&, Entity& e, Entity&) { e.mesh->visible = false; }},
        {"disabled", [](EditorState&, Entity& e, Entity&) { e.enabled = false; }},
        {"selected", [](EditorState& s, Entity&, Entity& p) { s.selectedEntityId = p.id; }},
        {"selected in play mode",
         [](EditorState& s, Entity&, Entity& p) {
             // A selection made while playing must not highlight, so the kept item must match a
             // rebuilt one that ignores it.
             s.selectedEntityId = p.id;
             s.playing = true;
         }},
        {"first entity removed", [](EditorState& s, Entity& e, Entity&) { s.scene.removeEntity(e.id); }},
        {"another scene",
         [](EditorState& s, Entity&, Entity&) {
             // The whole scene is swapped out. The kept items of the old scene must not be laid
             // over the new one's entities.
             s.scene = Scene("Other");
             s.scene.world.skyEnabled = false;
             Entity& crate = s.scene.createEntity("Crate");
             crate.mesh = MeshComponent{"assets/b.obj", 0, true};
             crate.transform.position.x = 7.0f;
         }},
        {"model file reloaded", [](EditorState& s, Entity&, Entity&) { s.gpuCache.invalidatePath("assets/a.obj"); }},
        {"engine root without the assets",
         [](EditorState& s, Entity&, Entity&) { s.engineRoot = s.engineRoot / "elsewhere"; }},
    };
    // Each case starts a fresh harness, so the asset cache and kept items carry nothing over from
    // earlier cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness fresh;
        EditorState& s = emptySceneIn(fresh, "Kept");
        // Ids are kept and entities are found again by id at the change, rather than holding
        // references across the later createEntity call.
        const std::uint64_t paintedId = s.scene.createEntity("Painted").id;
        const std::uint64_t plainId = s.scene.createEntity("Plain").id;
        Entity& painted = *s.scene.findEntity(paintedId);
        painted.mesh = MeshComponent{"assets/a.obj", 0, true};
        painted.material = MaterialComponent{};
        painted.material->textures[0] = "assets/a.tga";
        Entity& plain = *s.scene.findEntity(plainId);
        plain.mesh = MeshComponent{"assets/b.obj", 0, true};
        plain.transform.position = {1.0f, 2.0f, 3.0f};
        Entity& matte = s.scene.createEntity("Matte");
        matte.mesh = MeshComponent{"assets/a.obj", 0, true};
        matte.material = MaterialComponent{};
        matte.transform.position.z = -4.0f;
        auto fillOf = [&s] {
            RenderFrame frame;
            writeFrameCamera(s, InputState{}, frame);
            fillRenderFrame(s, frame);
            return frame;
        };
        // The first fill must already resolve the model and the texture to non-zero handles;
        // otherwise the comparisons below would pass trivially on empty items.
        const RenderFrame first = fillOf();
        ASSERT_EQ(first.drawItems.size(), 3u);
        ASSERT_NE(first.drawItems[0].mesh, 0u);
        ASSERT_NE(first.drawItems[0].texture, 0u);

        // The first frame resolved the asset paths below the root; from the
        // next one on the items are kept.
        fillOf();
        ASSERT_EQ(s.frameItems.reusable, (std::vector<std::uint8_t>{1, 1, 1}));
        c.change(s, *s.scene.findEntity(paintedId), *s.scene.findEntity(plainId));
        const RenderFrame kept = fillOf();
        // Resetting the cache drops every kept item, so the next fill builds all items from
        // scratch as the reference.
        s.frameItems = FrameItemCache{};
        const RenderFrame rebuilt = fillOf();
        ASSERT_EQ(kept.drawItems.size(), rebuilt.drawItems.size());
        for (std::size_t i = 0; i < kept.drawItems.size(); ++i) {
            const DrawItem& a = kept.drawItems[i];
            const DrawItem& b = rebuilt.drawItems[i];
            EXPECT_EQ(a.mesh, b.mesh) << i;
            EXPECT_EQ(a.texture, b.texture) << i;
            EXPECT_EQ(a.model, b.model) << i;
            EXPECT_EQ(a.color, b.color) << i;
            EXPECT_EQ(a.roughness, b.roughness) << i;
            EXPECT_EQ(a.metallic, b.metallic) << i;
            EXPECT_EQ(a.emissive, b.emissive) << i;
            EXPECT_EQ(a.boundsCenter, b.boundsCenter) << i;
            EXPECT_EQ(a.boundsRadius, b.boundsRadius) << i;
        }
    }
}

// Many kept items, some rebuilt between them: each reused run lands in its
// own slots of the frame, also when runs straddle the copy's work chunks and
// skipped entities shift the slots away from the scene positions.
TEST_F(EntityFillTest, ManyKeptItemsLandInTheirOwnSlots) {
    // The same model is used throughout, so only position, enabled state and slot index tell the
    // items apart.
    writeFile(editor.root() / "assets" / "a.obj", triangleObj());
    struct Case {
        const char* what;
        std::vector<std::size_t> moved;
        std::vector<std::size_t> disabled;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}},
        {"one in the middle", {5000}, {}},
        {"around the chunk edges", {0, 4095, 4096, 8191, 9999}, {}},
        {"skipped entities shift the slots", {7000}, {1, 2, 4100}},
    };
    // With 10000 entities, index 4096 and index 8192 both fall inside the range.
    constexpr std::size_t kCount = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness fresh;
        EditorState& s = emptySceneIn(fresh, "Many");
        for (std::size_t i = 0; i < kCount; ++i) {
            Entity& e = s.scene.createEntity("Item");
            e.mesh = MeshComponent{"assets/a.obj", 0, true};
            // Entities are laid on a grid 100 wide, with rows along Z, so every model matrix is
            // distinct.
            e.transform.position = {static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100)};
        }
        auto fillOf = [&s] {
            RenderFrame frame;
            writeFrameCamera(s, InputState{}, frame);
            fillRenderFrame(s, frame);
            return frame;
        };
        // The first fill resolves assets and the second marks the items kept, as in the test
        // above.
        fillOf();
        fillOf();
        auto entityAt = [&s](std::size_t i) { return s.scene.findEntity(s.scene.entities()[i].id); };
        for (std::size_t i : c.moved) entityAt(i)->transform.position.y = 5.0f;
        // Each disabled entity removes one item. Items after it shift down one slot per disabled
        // entity before them; for example, entity 7000, with 1, 2 and 4100 disabled, lands in slot
        // 6997.
        for (std::size_t i : c.disabled) entityAt(i)->enabled = false;
        const RenderFrame kept = fillOf();
        s.frameItems = FrameItemCache{};
        const RenderFrame rebuilt = fillOf();
        ASSERT_EQ(kept.drawItems.size(), kCount - c.disabled.size());
        ASSERT_EQ(kept.drawItems.size(), rebuilt.drawItems.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kept.drawItems.size(); ++i) {
            if (kept.drawItems[i].model != rebuilt.drawItems[i].model || kept.drawItems[i].mesh != rebuilt.drawItems[i].mesh) {
                // Only the first wrong slot is reported, so a shifted run does not flood the
                // output with thousands of failures.
                if (wrong++ == 0) ADD_FAILURE() << "first wrong slot " << i;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// The items of a scene's entities as one walk in scene order makes them:
// markers in edit mode, then the mesh item, for which each entity asks the
// asset cache for its own mesh and texture; a resident mesh
// gives its model's bounds, and a plant in the wind (no wind speed here, so
// the clock does not matter) is drawn from its swayed copy.
std::vector<DrawItem> itemsOfOneWalk(EditorState& s) {
    // This is the sequential reference for fillRenderFrame. It is a plain walk, with no kept items
    // and no workers.
    RenderFrame frame;
    for (const Entity& e : s.scene.entities()) {
        if (!e.enabled) continue;
        if (!s.playing) {
            // Markers come before the entity's mesh item, and only in edit mode.
            appendPlayerStartMarker(e, frame, e.id == s.selectedEntityId);
            appendAudioSourceMarker(e, frame, e.id == s.selectedEntityId);
        }
        if (!e.mesh || !e.mesh->visible) continue;
        // A handle of 0 is treated here as a model that is not loaded; bounds are then left at the
        // item's defaults.
        const std::uint32_t mesh = s.gpuCache.gpuMeshForPath(e.mesh->path);
        const bool textured = e.material && !e.material->textures[0].empty();
        const std::uint32_t texture = textured ? s.gpuCache.gpuTextureForPath(e.material->textures[0]) : 0;
        Entity drawn = e;
        if (e.vegetation && e.vegetation->windMotion) {
            const glm::vec3& p = e.transform.position;
            // Worked example: at position (3, 0, 2) with strength 1, w = sin(0.22 + 0.51) · 8 ≈
            // 0.667 · 8 ≈ 5.34. The drawn rotation then gains about (1.87, 0, 5.34) degrees. The
            // swayed copy feeds only this item; e itself keeps its transform.
            const float w = std::sin(p.z * 0.11f + p.x * 0.17f) * e.vegetation->windStrength * 8.0f;
            drawn.transform.rotationDegrees += glm::vec3(0.35f * w, 0.0f, w);
        }
        // The highlight needs both selection and edit mode, matching the selected-in-play case
        // above.
        appendMeshEntity(drawn, e.id == s.selectedEntityId && !s.playing, frame, mesh, texture, nullptr);
        if (const MeshAsset* asset = mesh != 0 ? s.gpuCache.loadMeshCached(e.mesh->path) : nullptr) {
            frame.drawItems.back().boundsCenter = (asset->boundsMin + asset->boundsMax) * 0.5f;
            frame.drawItems.back().boundsRadius = glm::length(asset->boundsMax - asset->boundsMin) * 0.5f;
        }
    }
    return frame.drawItems;
}

// Finds the i-th entity by id, so callers get the scene's own entity to change.
Entity* entityAt(EditorState& s, std::size_t i) { return s.scene.findEntity(s.scene.entities()[i].id); }

// Items built on the job workers equal those of one walk over the scene, in
// its order, with several models and textures interleaved, missing files, a
// selection and plants in the wind between kept items; only items whose
// assets are resident and that do not sway are kept for the next frame.
TEST_F(EntityFillTest, BuiltItemsEqualOneWalkOverTheScene) {
    writeFile(editor.root() / "assets" / "a.obj", triangleObj());
    writeFile(editor.root() / "assets" / "b.obj", triangleObj(3.0f));
    writeFile(editor.root() / "assets" / "c.obj", triangleObj(5.0f));
    writeFile(editor.root() / "assets" / "a.tga", tinyTga());
    writeFile(editor.root() / "assets" / "b.tga", tinyTga());
    // Three real models and one missing; two real textures, one missing and one empty string,
    // which means a material without a texture.
    const char* const models[] = {"assets/a.obj", "assets/b.obj", "assets/c.obj", "assets/missing.obj"};
    const char* const textures[] = {"assets/a.tga", "assets/b.tga", "assets/missing.tga", ""};
    constexpr std::size_t kCount = 6000;  // several work chunks
    struct Case {
        const char* what;
        int keptFills;  // fills before the change
        void (*change)(EditorState& s, const std::filesystem::path& root);
    };
    const Case cases[] = {
        {"first fill", 0, [](EditorState&, const std::filesystem::path&) {}},
        {"scattered entities moved", 2,
         [](EditorState& s, const std::filesystem::path&) {
             // The moved indices cluster at the start, at the end, and around 2048 and 4096, so
             // changed items fall on both sides of possible chunk boundaries.
             for (std::size_t i : {0, 3, 2047, 2048, 2049, 4100, 5999}) entityAt(s, i)->transform.position.y = 4.0f;
         }},
        {"one entity selected right after a moved one with its paths", 2,
         [](EditorState& s, const std::filesystem::path&) {
             entityAt(s, 4095)->transform.position.y = 1.0f;
             s.selectedEntityId = entityAt(s, 4096)->id;  // no material: drawn orange
         }},
        {"plants in the wind between kept items", 2,
         [](EditorState& s, const std::filesystem::path&) {
             // Every 997th entity from index 10 gets vegetation, scattering swaying items between
             // kept ones.
             for (std::size_t i = 10; i < kCount; i += 997) {
                 entityAt(s, i)->vegetation = VegetationComponent{};
                 // With a wind speed of 0 the sway ignores the clock, so the fill and
                 // itemsOfOneWalk compute the same angle.
                 entityAt(s, i)->vegetation->windSpeed = 0.0f;
                 entityAt(s, i)->vegetation->windStrength = 2.0f;
             }
         }},
        {"markers among the built items", 2,
         [](EditorState& s, const std::filesystem::path&) {
             // Player starts every 1499 entities from index 1, plus one audio source at index 2.
             // Their markers shift every later item's slot.
             for (std::size_t i = 1; i < kCount; i += 1499) entityAt(s, i)->playerStart = PlayerStartComponent{};
             entityAt(s, 2)->audioSource = AudioSourceComponent{};
         }},
        {"a missing model turns up", 2,
         [](EditorState&, const std::filesystem::path& root) {
             // The file appears after two fills. The entities that drew with handle 0 must be
             // built again rather than kept as they were.
             writeFile(root / "assets" / "missing.obj", triangleObj(7.0f));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorHarness fresh;
        EditorState& s = emptySceneIn(fresh, "Many");
        // No selection, so the orange highlight appears only in the case that sets one.
        s.selectedEntityId = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            Entity& e = s.scene.createEntity("Item");
            // Model index (i/3) % 4: entities 0–2 use a.obj, 3–5 b.obj, 6–8 c.obj and 9–11 the
            // missing file, then the cycle repeats.
            e.mesh = MeshComponent{models[(i / 3) % 4], 0, true};
            e.transform.position = {static_cast<float>(i % 100), 0.0f, static_cast<float>(i / 100)};
            // For example, i = 0 and i = 1 get no material. Then i = 2 gets b.tga, i = 4 the
            // missing texture, and i = 6 the empty name, since textures are chosen by (i/2) % 4.
            if (i % 7 > 1) {  // two in seven have no material and draw in the editor's own colours
                e.material = MaterialComponent{};
                e.material->textures[0] = textures[(i / 2) % 4];
                // Roughness cycles through 0.0 to 0.9, so neighbouring items with the same model
                // still differ.
                e.material->roughness = static_cast<float>(i % 10) * 0.1f;
            }
        }
        auto fillOf = [&s] {
            RenderFrame frame;
            writeFrameCamera(s, InputState{}, frame);
            fillRenderFrame(s, frame);
            return frame;
        };
        for (int i = 0; i < c.keptFills; ++i) fillOf();
        c.change(s, editor.root());
        const RenderFrame filled = fillOf();
        // The walk runs after the fill, so it finds the cache already filled. Equal handles then
        // show the fill asked for the same paths.
        const std::vector<DrawItem> walked = itemsOfOneWalk(s);
        ASSERT_EQ(filled.drawItems.size(), walked.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const DrawItem& a = filled.drawItems[i];
            const DrawItem& b = walked[i];
            if (a.mesh != b.mesh || a.texture != b.texture || a.model != b.model || a.color != b.color ||
                a.roughness != b.roughness || a.emissive != b.emissive || a.boundsCenter != b.boundsCenter ||
                a.boundsRadius != b.boundsRadius) {
                if (wrong++ == 0) ADD_FAILURE() << "first wrong slot " << i << ": mesh " << a.mesh << " for " << b.mesh
                                                << ", texture " << a.texture << " for " << b.texture;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The asset cache was asked in the order the entities come: handles
        // grow with each path's first appearance.
        std::vector<std::uint32_t> firstMeshes;
        for (const DrawItem& item : walked)
            if (item.mesh != 0 && std::find(firstMeshes.begin(), firstMeshes.end(), item.mesh) == firstMeshes.end())
                firstMeshes.push_back(item.mesh);
        EXPECT_TRUE(std::is_sorted(firstMeshes.begin(), firstMeshes.end()));

        // One more fill records which items are kept for the next frame; the loop below checks
        // those flags entity by entity.
        fillOf();
        std::size_t keptWrong = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            const Entity& e = s.scene.entities()[i];
            const bool textured = e.material && !e.material->textures[0].empty();
            const bool resident = s.gpuCache.gpuMeshForPath(e.mesh->path) != 0 &&
                                  (!textured || s.gpuCache.gpuTextureForPath(e.material->textures[0]) != 0);
            // An item is kept only if its mesh is loaded and its texture, if it has one, is loaded
            // too, and only if it has no vegetation, player start or audio source.
            const bool kept = resident && !e.vegetation && !e.playerStart && !e.audioSource;
            if ((s.frameItems.reusable[i] != 0) != kept && keptWrong++ == 0) ADD_FAILURE() << "kept wrongly: " << i;
        }
        EXPECT_EQ(keptWrong, 0u);
    }
}

// The kept items hold one copy of each path they were built from: a path
// renamed frame after frame does not pile up copies beyond the scene's size.
TEST_F(EntityFillTest, RenamedPathsDoNotPileUp) {
    // Each fill sees a texture name it has never seen before. None of these files exist, so the
    // item is never kept.
    writeFile(editor.root() / "assets" / "a.obj", triangleObj());
    state().engineRoot = editor.root();
    Entity& crate = state().scene.createEntity("Crate");
    crate.mesh = MeshComponent{"assets/a.obj", 0, true};
    crate.material = MaterialComponent{};
    for (int i = 0; i < 3000; ++i) {
        crate.material->textures[0] = "assets/t" + std::to_string(i) + ".tga";
        fill();
        // Over 3000 different names, the path table must stay within 1028 entries for this single
        // entity.
        ASSERT_LE(state().frameItems.paths.size(), 2u * 1u + 1024u + 2u) << i;
    }
    // Without a texture the crate becomes keepable. One fill builds it, and the second keeps it.
    crate.material->textures[0].clear();
    fill();
    const RenderFrame kept = fill();
    ASSERT_EQ(state().frameItems.reusable, std::vector<std::uint8_t>{1});
    ASSERT_EQ(kept.drawItems.size(), 1u);
    EXPECT_EQ(kept.drawItems[0].mesh, state().gpuCache.gpuMeshForPath("assets/a.obj"));
    // The kept item still carries the crate's current model matrix, not a value left from an
    // earlier name.
    EXPECT_EQ(kept.drawItems[0].model, crate.transform.toMatrix());
}

// A kept item does not hold a plant still once the wind takes it.
TEST_F(EntityFillTest, KeptItemStartsSwayingWithTheWind) {
    writeFile(editor.root() / "assets" / "tree.obj", triangleObj());
    Entity& tree = state().scene.createEntity("Tree");
    tree.mesh = MeshComponent{"assets/tree.obj", 0, true};
    tree.transform.position = {3.0f, 0.0f, 2.0f};
    // Without vegetation the item is kept, and its matrix is exactly the transform's.
    ASSERT_EQ(fill().drawItems.at(0).model, tree.transform.toMatrix());
    tree.vegetation = VegetationComponent{};
    tree.vegetation->windStrength = 1.0f;
    // Adding vegetation after the item was kept must rebuild it, so the sway shows at once.
    EXPECT_NE(fill().drawItems.at(0).model, tree.transform.toMatrix());
}

// The shipped scenes name their assets relative to the engine root: every
// model and texture of them reaches the backend.
TEST(RenderFrameShippedScenes, EveryModelAndTextureIsUploaded) {
    // Scenes are loaded from the source tree, so their asset paths resolve against the real engine
    // root.
    for (const char* scenePath : {"games/ferrowind/scenes/dev.fwscene", "samples/Starter.fwscene"}) {
        SCOPED_TRACE(scenePath);
        EditorHarness editor;
        EditorState& state = editor.state();
        state.engineRoot = halvek::test::sourceDir();
        state.scene = loadScene(state.engineRoot / scenePath);
        // The status text must survive the fill unchanged, so these scenes load without any status
        // message.
        state.statusText = "Ready";
        RenderFrame frame;
        writeFrameCamera(state, InputState{}, frame);
        fillRenderFrame(state, frame);
        for (const Entity& entity : state.scene.entities()) {
            if (!entity.enabled) continue;
            // Terrain entities are skipped because their mesh path is not what draws them; the
            // tile uploads are counted instead below.
            if (entity.mesh && !entity.terrain) {
                EXPECT_TRUE(state.gpuCache.gpuMeshes.contains(state.gpuCache.key(entity.mesh->path)))
                    << entity.mesh->path;
            }
            if (entity.material && !entity.material->textures[0].empty()) {
                EXPECT_TRUE(state.gpuCache.gpuTextures.contains(state.gpuCache.key(entity.material->textures[0])))
                    << entity.material->textures[0];
            }
        }
        EXPECT_EQ(state.statusText, "Ready");
        EXPECT_GT(state.terrainStreamUploads, 0u);
    }
}

// The shipped scenes (the starter scene and the game's development scene)
// through the frame fill and frame preparation, as the editor draws them: at
// the start camera every model entity is drawn in every quality profile, with
// the crate where it stands and lifted by 8 m; from the player's eye every
// model that frustum culling keeps stays drawn. A box behind a large solid
// occluder, added to the same frames, is hidden.
TEST(RenderFrameShippedScenes, EveryModelSurvivesPreparationInEveryProfile) {
    for (const char* scenePath : {"samples/Starter.fwscene", "games/ferrowind/scenes/dev.fwscene"}) {
        SCOPED_TRACE(scenePath);
        EditorHarness editor;
        EditorState& state = editor.state();
        state.engineRoot = halvek::test::sourceDir();
        state.scene = loadScene(state.engineRoot / scenePath);
        state.viewportSize = {1280.0f, 720.0f};
        RenderOptimizer optimizer(1);
        // A colour used by no shipped model, so the extra box can be found among the prepared
        // items.
        const glm::vec4 hiddenColour(0.1f, 0.9f, 0.2f, 1.0f);

        // Prepared items standing where an entity stands (the wind only tilts them).
        const auto drawnAt = [](const PreparedRenderFrame& prepared, const glm::vec3& position) {
            for (const DrawItem& item : prepared.frame.drawItems) {
                if (glm::distance(glm::vec3(item.model[3]), position) < 1e-4f && !item.sky) return true;
            }
            return false;
        };
        for (const bool playing : {false, true}) {
            for (const float lift : {0.0f, 8.0f}) {
                for (int profile = 0; profile < 4; ++profile) {
                    SCOPED_TRACE(std::string(playing ? "play" : "edit") + ", crate lifted " + std::to_string(lift) +
                                 " m, profile " + std::string(qualityProfileAt(profile).name));
                    // Both shipped scenes must have the Crate as entity 5; the ASSERTs stop this
                    // iteration if either one does not.
                    Entity* crate = state.scene.findEntity(5);
                    ASSERT_NE(crate, nullptr);
                    ASSERT_EQ(crate->name, "Crate");
                    // The crate's height is saved here and restored at the end of each iteration,
                    // so each lift starts from the scene's own height.
                    const float crateY = crate->transform.position.y;
                    crate->transform.position.y += lift;
                    // Play mode starts before the camera is written, so the frame looks from the
                    // player's eye.
                    if (playing) startPlayMode(state);
                    state.qualityProfile = profile;
                    RenderFrame frame;
                    writeFrameCamera(state, InputState{}, frame);
                    fillRenderFrame(state, frame);

                    // Beyond the models: a solid ball of 6 m 45 m ahead, and a box 85 m
                    // ahead behind it.
                    const glm::vec4 middle = glm::inverse(frame.viewProjection) * glm::vec4(0.0f, 0.0f, 0.5f, 1.0f);
                    const glm::vec3 ahead = glm::normalize(glm::vec3(middle) / middle.w - frame.cameraPosition);
                    DrawItem ball;
                    // The ball is 45 m ahead with a radius of 6 and is marked as an occluder; the
                    // box, with default bounds, stands 40 m further along the same line.
                    ball.model = glm::translate(glm::mat4(1.0f), frame.cameraPosition + ahead * 45.0f);
                    ball.boundsRadius = 6.0f;
                    ball.occluder = true;
                    DrawItem box;
                    box.model = glm::translate(glm::mat4(1.0f), frame.cameraPosition + ahead * 85.0f);
                    box.color = hiddenColour;
                    frame.drawItems.push_back(ball);
                    frame.drawItems.push_back(box);

                    // The frame is prepared twice: once with the profile's occlusion setting, and
                    // once with occlusion culling forced off as the reference.
                    const PreparedRenderFrame prepared = optimizer.prepare(frame);
                    RenderFrame open = frame;
                    open.occlusionCulling = false;
                    const PreparedRenderFrame unoccluded = optimizer.prepare(open);
                    for (const Entity& entity : state.scene.entities()) {
                        if (!entity.enabled || !entity.mesh || entity.terrain) continue;
                        const glm::vec3 position = entity.transform.position;
                        // From the edit start camera every model must survive frustum culling.
                        // From the player's eye only the models that the unoccluded pass keeps are
                        // checked.
                        if (!playing) {
                            EXPECT_TRUE(drawnAt(unoccluded, position)) << entity.name << " is out of view";
                        }
                        // Occlusion culling must not drop any model that frustum culling kept;
                        // only the planted box may go.
                        if (drawnAt(unoccluded, position)) {
                            EXPECT_TRUE(drawnAt(prepared, position)) << entity.name;
                        }
                    }
                    const auto boxDrawn = [&](const PreparedRenderFrame& p) {
                        return std::any_of(p.frame.drawItems.begin(), p.frame.drawItems.end(),
                                           [&](const DrawItem& item) { return item.color == hiddenColour; });
                    };
                    EXPECT_TRUE(boxDrawn(unoccluded));
                    // The box disappears exactly when the profile enables occlusion culling; under
                    // Ultra it stays, because that profile has occlusion culling off.
                    EXPECT_EQ(boxDrawn(prepared), !frame.occlusionCulling);

                    // Play mode is stopped before the crate is reset, so the next iteration starts
                    // from edit mode.
                    if (playing) stopPlayMode(state);
                    state.scene.findEntity(5)->transform.position.y = crateY;
                }
            }
        }
    }
}

// A rigged model of five bones whose vertices name only the first two.
MeshAsset fiveBoneQuad() {
    // Four vertices along X, with joints alternating 0 and 1, form two triangles. Bounds min stays
    // at its default value.
    MeshAsset rigged;
    rigged.vertices.resize(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        rigged.vertices[i].position = glm::vec3(static_cast<float>(i), 0.0f, 0.0f);
        rigged.vertices[i].joints = glm::uvec4(i % 2, 0, 0, 0);
    }
    rigged.indices = {0, 1, 2, 2, 1, 3};
    // Each bone's parent is the one before it, and the first bone has parent −1, so the five bones
    // form one chain.
    for (int b = 0; b < 5; ++b) rigged.bones.push_back(Bone{"b" + std::to_string(b), b - 1, glm::mat4(1.0f), glm::mat4(1.0f)});
    rigged.boundsMax = glm::vec3(3.0f, 0.1f, 0.1f);
    return rigged;
}

// What a painted character costs in the editor follows it: its palette
// holds the bones its vertices and painted weights name, and deleting it
// with the Delete key gives its skinned copy back the next frame, five times
// over, until only the model's own mesh is uploaded; Ctrl+Z brings the
// character back with its copy.
TEST(RenderFrameCharacters, PalettesAndSkinnedCopiesFollowTheCharacter) {
    EditorHarness editor;
    EditorState& state = editor.state();
    const std::string path = "models/rigged.glb";
    // The model is placed straight into the cache under its key, so no file is needed to load it.
    state.gpuCache.meshAssets.emplace(state.gpuCache.key(path), fiveBoneQuad());
    // Live meshes are those uploaded but not yet destroyed, as counted by the test backend.
    const auto live = [&] { return editor.backend().uploadedMeshes.size() - editor.backend().destroyedMeshes.size(); };
    // Gives the palette size of the first item that has a bone palette, or 0 if none has one.
    const auto palette = [&] {
        for (const DrawItem& item : editor.lastFrame().drawItems)
            if (!item.bonePalette.empty()) return item.bonePalette.size();
        return std::size_t{0};
    };
    // Holds the key, and Ctrl if asked, for exactly one frame, then releases both.
    const auto press = [&](int key, bool ctrl) {
        editor.setCtrl(ctrl);
        editor.setKey(key, true);
        editor.frame();
        editor.setKey(key, false);
        editor.setCtrl(false);
    };
    editor.frame();
    // Taken after one frame, so meshes the editor uploads for itself are not counted against the
    // character.
    const std::size_t baseline = live();

    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Entity& hero = state.scene.createEntity("hero");
        hero.mesh = MeshComponent{path, 0, true};
        hero.character = CharacterComponent{};
        state.selectedEntityId = hero.id;
        editor.frame();
        // The expectations fit a palette that runs up to the highest bone named. Vertices name
        // bones 0 and 1, giving 2; painting in bone 3 gives 4.
        EXPECT_EQ(palette(), 2u);
        state.scene.findEntity(state.selectedEntityId)->character->weightOverrides = {WeightOverride{0, 3, 1.0f}};
        editor.frame();
        EXPECT_EQ(palette(), 4u);
        EXPECT_EQ(live(), baseline + 2);  // the model's own mesh and the painted copy
        // Deleting the selected hero takes one frame. The extra frame after it is when the skinned
        // copy is given back.
        press(kHarnessDeleteKey, false);
        editor.frame();
        // The model's own mesh stays uploaded across rounds. Each round adds one copy and frees
        // it, so the count must not creep upward over the five rounds.
        EXPECT_EQ(live(), baseline + 1);
    }
    press('Z', true);
    // Undo must report the delete it reverted; the status text is compared verbatim.
    ASSERT_EQ(state.statusText, "Undo: Smazat entitu");
    // The restored hero keeps its painted override, so one frame rebuilds its copy and the
    // four-bone palette.
    editor.frame();
    EXPECT_EQ(live(), baseline + 2);
    EXPECT_EQ(palette(), 4u);
}

} // namespace
} // namespace halvek::test
