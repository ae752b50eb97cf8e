// Gizmo, click picking and the weight brush in a headless UI, on the frame
// camera the editor writes: handle sizes and hover as tables, drags through
// real mouse frames, and the brush's cached mesh against a fresh bake.
#include "editor/tools/ViewportTools.h"

#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>

#include "editor/state/EditorState.h"
#include "editor/tools/ViewportOverlay.h"
#include "editor/tools/WeightPaint.h"
#include "editor/services/ViewportPicking.h"
#include "editor/world/RenderFrameFill.h"
#include "engine/sim/Skinning.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

// The expected lengths fit 0.09 times the camera distance with a floor of 0.8. At 8.8 m the
// product is 0.792, so the floor holds; 20 m gives 1.8 and 100 m gives 9.0.
TEST(Gizmo, HandleLengthKeepsItsScreenSize) {
    struct Case {
        float distance;
        float length;
    };
    // Each case puts the camera straight ahead of the origin at `distance`, so the handle length
    // depends on the distance alone.
    for (const Case c : {Case{1.0f, 0.8f}, Case{8.8f, 0.8f}, Case{20.0f, 1.8f}, Case{100.0f, 9.0f}}) {
        EXPECT_NEAR(gizmoHandleLength(glm::vec3(0.0f, 0.0f, c.distance), glm::vec3(0.0f)), c.length, 1e-5f)
            << c.distance;
    }
}

// The axis comes back 1-based (X 1, Y 2, Z 3), and 0 means no handle is hovered.
TEST(Gizmo, HoveredAxis) {
    // Origin at (100, 100); X to the right, Y up, Z down-left.
    const glm::vec2 origin(100.0f, 100.0f);
    const std::array<glm::vec2, 3> tips{glm::vec2(160.0f, 100.0f), glm::vec2(100.0f, 40.0f),
                                        glm::vec2(60.0f, 140.0f)};
    struct Case {
        const char* what;
        glm::vec2 mouse;
        std::uint32_t axis;
    };
    // The table pins down the rules. The nearest handle wins, and on a tie the lower axis wins:
    // (105, 95) is 5 px from both the X line y=100 and the Y line x=100. A handle is hit only when
    // the mouse is under 7 px from it, and not beyond its tip.
    const Case cases[] = {
        {"on X", {130.0f, 103.0f}, 1},
        {"on Y", {98.0f, 60.0f}, 2},
        {"near Z", {75.0f, 130.0f}, 3},
        {"between X and Y, nearer X", {106.0f, 96.0f}, 1},
        {"between X and Y, nearer Y", {104.0f, 94.0f}, 2},
        {"equal distance: X wins over Y", {105.0f, 95.0f}, 1},
        {"at the origin: X wins", {100.0f, 100.0f}, 1},
        {"7 pixels off: none", {130.0f, 107.0f}, 0},
        {"6.9 pixels off: X", {130.0f, 106.9f}, 1},
        {"past the tip", {175.0f, 100.0f}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gizmoHoveredAxis(c.mouse, origin, tips), c.axis) << c.what;
    }
}

// An editor state with a camera looking along +Z at an entity 10 m ahead,
// the viewport covering the headless display.
struct ToolScene {
    // The headless UI is built first, so every frame below runs inside it.
    test::HeadlessUi ui;
    EditorState state;
    // Rewritten from scratch on every frame by frameWith and screenOf.
    RenderFrame frame;
    // The id of the "Crate" entity made in the constructor, kept so that crate() can find it
    // again.
    std::uint64_t entity = 0;

    // The crate is selected so the gizmo has a target. The camera at (0, 0, -10) with yaw and
    // pitch 0 leaves the crate at the origin 10 m ahead, in the middle of a 1600x900 viewport.
    ToolScene() {
        state.viewportOrigin = glm::vec2(0.0f);
        state.viewportSize = glm::vec2(1600.0f, 900.0f);
        state.viewportHovered = true;
        state.camera.position = glm::vec3(0.0f, 0.0f, -10.0f);
        state.camera.yaw = 0.0f;
        state.camera.pitch = 0.0f;
        Entity& e = state.scene.createEntity("Crate");
        e.mesh = MeshComponent{"crate.obj", 0, true};
        entity = e.id;
        state.selectedEntityId = entity;
    }
    // One UI frame with the mouse at `mouse` and the left button as given.
    void frameWith(const glm::vec2& mouse, bool leftDown, const std::function<void()>& tool) {
        // The mouse is set before the frame starts, so the UI sees this position and button state
        // during the frame.
        test::setMouse(ImVec2(mouse.x, mouse.y), leftDown);
        ui.frame([&] {
            // The camera is written and the viewport window laid out before the tool runs, because
            // the tool reads the view-projection and the remembered surface of this same frame.
            frame = RenderFrame{};
            writeFrameCamera(state, InputState{}, frame);
            viewportWindow();
            tool();
        });
    }
    // The window the viewport's surface is laid out in, over the whole display.
    void viewportWindow() {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Viewport", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // The surface rectangle is recorded from the state's own origin and size, between Begin
        // and End of the full-display window.
        rememberViewportSurface(state, state.viewportOrigin, state.viewportOrigin + state.viewportSize);
        ImGui::End();
    }
    void gizmoFrame(const glm::vec2& mouse, bool leftDown) {
        frameWith(mouse, leftDown, [&] { updateGizmo(state, InputState{}, frame); });
    }
    glm::vec2 screenOf(const glm::vec3& point) {
        // This runs its own UI frame only to refresh frame.viewProjection. The optional is
        // dereferenced unchecked, so callers pass only points in front of the camera.
        ui.frame([&] { writeFrameCamera(state, InputState{}, frame); });
        return *worldToScreen(point, frame.viewProjection, state.viewportOrigin, state.viewportSize);
    }
    Entity& crate() { return *state.scene.findEntity(entity); }
};

TEST(Gizmo, DragMovesAlongTheHandleWithOneUndoStep) {
    struct Case {
        const char* what;
        int mode;
        int axis;           // 0 X, 1 Y
        float alongPixels;  // mouse travel along the handle; < 0: the full handle length
        float acrossPixels; // mouse travel across it
    };
    const Case cases[] = {
        {"move X by the full handle", 0, 0, -1.0f, 0.0f},
        {"move Y by the full handle", 0, 1, -1.0f, 0.0f},
        {"move across the handle", 0, 0, 0.0f, 40.0f},
        {"rotate by 100 pixels", 1, 1, 100.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolScene scene;
        scene.state.gizmoMode = c.mode;
        // The crate sits at the origin, so this is the world length of the handle seen from the
        // camera 10 m away.
        const float length = gizmoHandleLength(glm::vec3(0.0f), scene.state.camera.position);
        glm::vec3 axisVector(0.0f);
        axisVector[c.axis] = 1.0f;
        const glm::vec2 origin = scene.screenOf(glm::vec3(0.0f));
        const glm::vec2 tip = scene.screenOf(axisVector * length);
        const glm::vec2 dir = glm::normalize(tip - origin);
        const glm::vec2 normal(-dir.y, dir.x);
        // The grab point is halfway along the handle's on-screen segment, well inside the 7 px
        // hover band.
        const glm::vec2 grab = origin + (tip - origin) * 0.5f;

        // The hover frame comes first, so the click in the next frame lands on an already hovered
        // axis and starts the drag.
        scene.gizmoFrame(grab, false);  // hover
        scene.gizmoFrame(grab, true);   // click: the drag starts
        EXPECT_EQ(scene.state.gizmoDragAxis, static_cast<std::uint32_t>(c.axis + 1));
        // A negative alongPixels means the whole on-screen handle length, so the drag should move
        // the crate exactly one handle length in world units.
        const float along = c.alongPixels < 0.0f ? glm::length(tip - origin) : c.alongPixels;
        // The end point adds travel along the handle direction and along its screen normal. Only
        // the along part is expected to count.
        const glm::vec2 to = grab + dir * along + normal * c.acrossPixels;
        scene.gizmoFrame(to, true);
        scene.gizmoFrame(to, false);  // release
        EXPECT_EQ(scene.state.gizmoDragAxis, 0u);

        const Transform& t = scene.crate().transform;
        if (c.mode == 0) {
            // Pure across-travel is expected to leave the crate where it was. The 0.02 tolerance
            // covers the whole-pixel flooring of the mouse.
            const glm::vec3 expected = c.alongPixels < 0.0f ? axisVector * length : glm::vec3(0.0f);
            // The UI library floors mouse positions to whole pixels.
            EXPECT_NEAR(glm::length(t.position - expected), 0.0f, 0.02f);
            EXPECT_EQ(scene.state.statusText, "Posun gizmem: Crate");
        } else {
            // 100 px of travel is expected to turn the crate 55 degrees about the dragged axis,
            // within 0.6.
            EXPECT_NEAR(t.rotationDegrees[c.axis], 55.0f, 0.6f);
            EXPECT_EQ(scene.state.statusText, "Rotace gizmem: Crate");
        }
        // The whole drag, hover through release, must leave a single undo step.
        ASSERT_EQ(scene.state.undoHistory.undoLabels.size(), 1u);
        EXPECT_EQ(scene.state.undoHistory.undoLabels.back(), c.mode == 0 ? "Posun gizmem" : "Rotace gizmem");
    }
}

TEST(Gizmo, ClickOnAHandleTakesThePickAndOffTheHandlesPicks) {
    ToolScene scene;
    const glm::vec2 origin = scene.screenOf(glm::vec3(0.0f));
    const glm::vec2 tip = scene.screenOf(glm::vec3(0.8f, 0.0f, 0.0f));
    scene.gizmoFrame(origin, false);
    scene.state.viewportClickPending = true;
    // The pending click is raised just before the press on the handle. The gizmo has to consume
    // it, so click picking does not also select on the same click.
    scene.gizmoFrame((origin + tip) * 0.5f, true);
    EXPECT_FALSE(scene.state.viewportClickPending) << "the handle took the click";
    scene.gizmoFrame(origin, false);

    // With nothing selected there is no gizmo, so even hovering its old origin starts no drag.
    scene.state.selectedEntityId = 0;
    scene.gizmoFrame(origin, false);
    EXPECT_EQ(scene.state.gizmoDragAxis, 0u);
}

TEST(ClickPicking, SelectsThroughTheClickedPixel) {
    struct Case {
        const char* what;
        glm::vec3 at;        // where a second entity stands
        bool clickOnIt;      // click at its pixel, else at the mirrored pixel
        bool picksIt;
    };
    const Case cases[] = {
        {"right of the centre", {3.0f, 0.0f, 0.0f}, true, true},
        {"left of the centre", {-3.0f, 0.5f, 0.0f}, true, true},
        {"mirrored pixel misses", {3.0f, 0.0f, 0.0f}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolScene scene;
        // The crate is moved 50 m in front of the camera, so the ray through the lamp's pixel
        // meets only the lamp.
        scene.crate().transform.position = glm::vec3(0.0f, 0.0f, 40.0f);  // far behind, out of the way
        Entity& lamp = scene.state.scene.createEntity("Lamp");
        lamp.mesh = MeshComponent{"lamp.obj", 0, true};
        lamp.transform.position = c.at;
        const std::uint64_t lampId = lamp.id;
        glm::vec2 pixel = scene.screenOf(c.at);
        // This mirrors the pixel about the viewport's vertical centre line. For a lamp at x = 3,
        // the ray then passes near x = -3, where nothing stands.
        if (!c.clickOnIt) pixel.x = scene.state.viewportSize.x - pixel.x;
        scene.state.viewportMouse = pixel;
        scene.state.viewportClickPending = true;
        // The picking uses the frame's view-projection left by the last screenOf call.
        applyClickPicking(scene.state, scene.frame);
        if (c.picksIt) {
            EXPECT_EQ(scene.state.selectedEntityId, lampId);
            EXPECT_EQ(scene.state.statusText, "Vybráno ve Viewportu: Lamp");
        } else {
            // A miss clears the selection; the crate was selected before.
            EXPECT_EQ(scene.state.selectedEntityId, 0u);
            EXPECT_EQ(scene.state.statusText, "Viewport: nic nevybráno");
        }
    }
}

// Picking is blocked in three ways in turn: no click pending, play mode, and a viewport only 1 px
// wide. The pending flag is raised once and stays up for the later checks.
TEST(ClickPicking, OnlyWhenAskedInEditModeOnARealViewport) {
    ToolScene scene;
    scene.state.viewportMouse = scene.screenOf(glm::vec3(0.0f));
    scene.state.selectedEntityId = 0;
    applyClickPicking(scene.state, scene.frame);
    EXPECT_EQ(scene.state.selectedEntityId, 0u) << "no click";
    scene.state.viewportClickPending = true;
    scene.state.playing = true;
    applyClickPicking(scene.state, scene.frame);
    EXPECT_EQ(scene.state.selectedEntityId, 0u) << "playing";
    scene.state.playing = false;
    scene.state.viewportSize = glm::vec2(1.0f, 300.0f);
    applyClickPicking(scene.state, scene.frame);
    EXPECT_EQ(scene.state.selectedEntityId, 0u) << "a 1 pixel wide viewport";
}

// --- weight brush --------------------------------------------------------------

// A strip of vertices along X on two bones, every vertex fully on bone 0.
MeshAsset skinnedStrip(int count) {
    // The strip's root bone and "arm" bone (parent 0) both use identity matrices, so the bind pose
    // leaves positions as they are.
    MeshAsset mesh;
    mesh.name = "strip.glb";
    mesh.bones.push_back(Bone{"root", -1, glm::mat4(1.0f), glm::mat4(1.0f)});
    mesh.bones.push_back(Bone{"arm", 0, glm::mat4(1.0f), glm::mat4(1.0f)});
    for (int i = 0; i < count; ++i) {
        Vertex v;
        // The vertices are spaced evenly from -1 to 1: x = -1 + 2i/(count-1). With 41 vertices the
        // step is 0.05, and vertex 20 sits at x = 0, straight ahead of the camera. count must be
        // at least 2.
        v.position = glm::vec3(-1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(count - 1), 0.0f, 0.0f);
        v.joints = glm::uvec4(0u);
        v.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
        mesh.vertices.push_back(v);
    }
    return mesh;
}

struct PaintScene : ToolScene {
    PaintScene() {
        // The mesh goes into the cache under its key, so the brush and Skinning read it from there
        // rather than from disk.
        state.gpuCache.meshAssets.emplace(state.gpuCache.key("strip.glb"), skinnedStrip(41));
        Entity& e = crate();
        e.mesh = MeshComponent{"strip.glb", 0, true};
        CharacterComponent character;
        BonePoseOverride pose;
        pose.bone = "arm";
        // Raising "arm" by 0.25 in Y makes any weight painted onto bone 1 move its vertex on
        // screen.
        pose.offset = glm::vec3(0.0f, 0.25f, 0.0f);
        character.poseOverrides.push_back(pose);
        e.character = character;
        state.brushTool = 3;
        state.paintBone = 1;
        state.viewportHovered = true;
    }
    void paintFrame(const glm::vec2& mouse, bool down) {
        frameWith(mouse, down, [&] { applyWeightPainting(state, InputState{}, frame); });
    }
    CharacterComponent& character() { return *crate().character; }
};

// The first dab at the centre vertex gives it a bone-1 override of 0.72.
TEST(WeightBrush, FactorAtTheCentreAndTheRimAndOneUndoStepPerStroke) {
    PaintScene scene;
    const MeshAsset& mesh = scene.state.gpuCache.meshAssets.at(scene.state.gpuCache.key("strip.glb"));
    const glm::vec2 centre = scene.screenOf(mesh.vertices[20].position);
    scene.paintFrame(centre, true);
    EXPECT_NEAR(Skinning::weightOverride(mesh, scene.character(), 20, 1), 0.72f, 1e-4f);
    EXPECT_TRUE(scene.state.statusText.starts_with("Weight Paint: ")) << scene.state.statusText;
    EXPECT_TRUE(scene.state.statusText.ends_with(" vrcholů | kost arm"));
    for (std::uint32_t i = 0; i < mesh.vertices.size(); ++i) {
        const float d = glm::length(scene.screenOf(mesh.vertices[i].position) - centre);
        // Vertices at or beyond the brush radius must get no override at all.
        if (d >= scene.state.weightBrushRadius) {
            EXPECT_EQ(Skinning::weightOverride(mesh, scene.character(), i, 1), 0.0f) << "vertex " << i;
        }
    }
    // The vertex now hangs partly on the raised arm: the brush finds it where
    // it is drawn, off the centre.
    const glm::vec2 posed = scene.screenOf(scene.state.weightPaint.skinned[20]);
    // After the first dab, vertex 20 is drawn 0.72 x 0.25 higher, so its distance from the centre
    // gives a falloff u below 1.
    const float u = 1.0f - glm::length(posed - centre) / scene.state.weightBrushRadius;
    ASSERT_LT(u, 1.0f);
    // This is a smoothstep falloff scaled by the 0.72 strength.
    const float f = u * u * (3.0f - 2.0f * u) * 0.72f;
    scene.paintFrame(centre, true);
    // The second dab closes the factor f of the gap to full weight: 0.72 + (1 - 0.72) x f.
    EXPECT_NEAR(Skinning::weightOverride(mesh, scene.character(), 20, 1), 0.72f + 0.28f * f, 1e-3f);
    scene.paintFrame(centre, false);
    EXPECT_FALSE(scene.state.weightStrokeActive);
    scene.paintFrame(centre, true);
    scene.paintFrame(centre, false);
    // Two press-release cycles are expected to record exactly two undo labels.
    EXPECT_EQ(scene.state.undoHistory.undoLabels.size(), 2u) << "one step per stroke";
    EXPECT_EQ(scene.state.undoHistory.undoLabels.back(), "Weight Paint tah");
}

TEST(WeightBrush, ErasingRemovesOverridesAndTheCacheMatchesAFreshBake) {
    PaintScene scene;
    const MeshAsset& mesh = scene.state.gpuCache.meshAssets.at(scene.state.gpuCache.key("strip.glb"));
    const glm::vec2 a = scene.screenOf(mesh.vertices[12].position);
    const glm::vec2 b = scene.screenOf(mesh.vertices[28].position);
    // Paint bone 1 along the strip, then bone 0, then erase bone 1 around a.
    for (int i = 0; i <= 10; ++i) scene.paintFrame(a + (b - a) * (static_cast<float>(i) / 10.0f), true);
    scene.paintFrame(b, false);
    scene.state.paintBone = 0;
    scene.state.targetWeight = 0.3f;
    // The second stroke gives bone 0 a target of 0.3 at b.
    for (int i = 0; i < 3; ++i) scene.paintFrame(b, true);
    scene.paintFrame(b, false);
    scene.state.paintBone = 1;
    scene.state.eraseWeights = true;
    // Eighty erase dabs at a are enough to drive vertex 12's bone-1 weight to zero. At zero the
    // override must disappear, not stay stored as 0.
    for (int i = 0; i < 80; ++i) scene.paintFrame(a, true);
    scene.paintFrame(a, false);

    const CharacterComponent& character = scene.character();
    EXPECT_EQ(Skinning::weightOverride(mesh, character, 12, 1), 0.0f);
    for (const WeightOverride& o : character.weightOverrides) {
        EXPECT_GT(o.weight, 0.0001f);
        EXPECT_FALSE(o.vertex == 12 && o.bone == 1) << "an erased override is removed";
    }
    // The brush's patched copy equals a full bake of the final overrides.
    MeshAsset fresh = mesh;
    // The cache's mesh holds the unpainted weights, so applying the final overrides to a copy
    // gives the reference bake.
    Skinning::applyWeightOverrides(fresh, character);
    const std::vector<glm::mat4> palette = Skinning::buildPalette(mesh, character);
    const WeightPaintCache& cache = scene.state.weightPaint;
    ASSERT_EQ(cache.skinned.size(), fresh.vertices.size());
    for (std::size_t i = 0; i < fresh.vertices.size(); ++i) {
        EXPECT_EQ(cache.baked.vertices[i].weights, fresh.vertices[i].weights) << i;
        EXPECT_EQ(cache.baked.vertices[i].joints, fresh.vertices[i].joints) << i;
        // The test compares exact equality, not nearness. The incrementally patched cache must
        // match the full bake bit for bit.
        EXPECT_EQ(cache.skinned[i], Skinning::skinnedPosition(fresh.vertices[i], palette)) << i;
    }
    EXPECT_EQ(cache.overridesHash, Skinning::weightOverridesHash(character));
}

TEST(WeightBrush, ANewPoseOrOutsideEditsRebuildTheCache) {
    PaintScene scene;
    const MeshAsset& mesh = scene.state.gpuCache.meshAssets.at(scene.state.gpuCache.key("strip.glb"));
    const glm::vec2 centre = scene.screenOf(mesh.vertices[20].position);
    scene.paintFrame(centre, true);
    scene.paintFrame(centre, false);
    // Both changes happen outside the brush. The pose offset rises to 2.0, and vertex 0 gets a
    // bone-1 override through the character directly.
    scene.character().poseOverrides[0].offset.y = 2.0f;
    scene.character().weightOverrides.push_back({0, 1, 1.0f});  // e.g. an undo or the inspector
    // A frame with the button up still refreshes the cache. Vertex 0 tests the outside override,
    // and vertex 20 tests the new pose on painted weights.
    scene.paintFrame(centre, false);
    const WeightPaintCache& cache = scene.state.weightPaint;
    const std::vector<glm::mat4> palette = Skinning::buildPalette(mesh, scene.character());
    MeshAsset fresh = mesh;
    Skinning::applyWeightOverrides(fresh, scene.character());
    EXPECT_EQ(cache.skinned[0], Skinning::skinnedPosition(fresh.vertices[0], palette));
    EXPECT_EQ(cache.skinned[20], Skinning::skinnedPosition(fresh.vertices[20], palette));
}

} // namespace
} // namespace halvek
