// The gizmo and the weight brush in whole editor frames: whatever they draw
// stays on the viewport's surface and under the windows above it, wherever
// the entity or the brush stands; and a handle that does not show takes no
// click.
#include "editor/tools/ViewportOverlay.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "editor/services/Localization.h"
#include "editor/services/ViewportPicking.h"
#include "editor/state/EditorState.h"
#include "editor/tools/ViewportTools.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/ItemSearch.h"

namespace halvek {
namespace {

using test::EditorHarness;

// RGB of the gizmo handles (normal and hovered) and of the weight brush's
// circle and dots; the alpha of anti-aliased edges varies.
constexpr ImU32 kMarkColours[] = {
    IM_COL32(230, 65, 65, 0),  IM_COL32(255, 120, 120, 0), IM_COL32(65, 220, 90, 0),  IM_COL32(140, 255, 140, 0),
    IM_COL32(65, 120, 235, 0), IM_COL32(130, 175, 255, 0), IM_COL32(90, 210, 255, 0), IM_COL32(255, 190, 40, 0),
};

bool isMark(ImU32 colour) {
    const ImU32 rgb = colour & ~IM_COL32_A_MASK;
    for (const ImU32 mark : kMarkColours) {
        if (rgb == mark) return true;
    }
    return false;
}

// One draw command that draws tool marks, as the frame's draw data holds it.
struct MarkCommand {
    const ImDrawList* list = nullptr;
    int listIndex = 0;  // order of drawing: later lists cover earlier ones
    ImVec4 clip;
};

std::vector<MarkCommand> markCommands() {
    std::vector<MarkCommand> found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            bool marks = false;
            for (unsigned int i = 0; i < cmd.ElemCount && !marks; ++i) {
                const ImDrawIdx index = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
                marks = isMark(list->VtxBuffer[static_cast<int>(cmd.VtxOffset + index)].col);
            }
            if (marks) found.push_back({list, n, cmd.ClipRect});
        }
    }
    return found;
}

int drawListIndex(const ImDrawList* list) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
        if (data->CmdLists[n] == list) return n;
    }
    return -1;
}

// A patch of vertices half a metre across on one bone.
MeshAsset skinnedPatch() {
    MeshAsset mesh;
    mesh.bones.push_back(Bone{"root", -1, glm::mat4(1.0f), glm::mat4(1.0f)});
    for (int i = 0; i < 121; ++i) {
        Vertex v;
        v.position = glm::vec3(static_cast<float>(i % 11) * 0.05f - 0.25f, static_cast<float>(i / 11) * 0.05f - 0.25f,
                               0.0f);
        v.joints = glm::uvec4(0u);
        v.weights = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
        mesh.vertices.push_back(v);
    }
    return mesh;
}

// An editor at 1600 x 900 with the World panel beside the viewport and one
// selected crate, in move mode.
struct OverlayEditor {
    EditorHarness editor;
    std::uint64_t crate = 0;

    OverlayEditor() {
        ImGui::GetIO().DisplaySize = ImVec2(1600.0f, 900.0f);
        EditorState& s = state();
        s.showGraphics = false;
        s.brushTool = 0;
        s.gizmoMode = 0;
        Entity& e = s.scene.createEntity("Crate");
        e.mesh = MeshComponent{"crate.obj", 0, true};
        crate = e.id;
        s.selectedEntityId = crate;
        for (int i = 0; i < 2; ++i) editor.frame();
    }
    EditorState& state() { return editor.state(); }
    ImGuiWindow* viewportWindow() { return test::findWindowContaining("/Viewport_"); }
    // Opens the About window over the viewport for a frame and gives it, or
    // null when it did not show; `middle` is where its middle lies on the
    // surface (0 to 1 from its top-left corner).
    const ImGuiWindow* openAbout(glm::vec2& middle) {
        EditorState& s = state();
        s.showAbout = true;
        editor.frame();
        const ImGuiWindow* about = test::findWindowContaining(localize(s.language, "panel.about"));
        if (about) {
            const glm::vec2 centre = glm::vec2(about->Pos.x, about->Pos.y) + glm::vec2(about->Size.x, about->Size.y) * 0.5f;
            middle = (centre - s.viewportOrigin) / s.viewportSize;
        }
        return about;
    }
    glm::vec2 surfaceMin() { return state().viewportOrigin; }
    glm::vec2 surfaceMax() { return state().viewportOrigin + state().viewportSize; }
    // Places the crate `distance` metres from the camera, seen at the point
    // (u, v) of the surface (0 to 1 from its top-left corner).
    void placeCrateAt(float u, float v, float distance) {
        EditorState& s = state();
        const glm::vec3 ray =
            screenPointToRay(u * s.viewportSize.x, v * s.viewportSize.y, s.viewportSize, s.camera.yaw, s.camera.pitch);
        s.scene.findEntity(crate)->transform.position = s.camera.position + ray * distance;
    }
    glm::vec3 cratePosition() { return state().scene.findEntity(crate)->transform.position; }
    // Where the crate's gizmo handle `axis` (0 X, 1 Y, 2 Z) ends on screen.
    glm::vec2 handleTip(int axis) {
        const glm::vec3 at = cratePosition();
        glm::vec3 tip = at;
        tip[axis] += gizmoHandleLength(at, editor.lastFrame().cameraPosition);
        return *worldToScreen(tip, editor.lastFrame().viewProjection, state().viewportOrigin, state().viewportSize);
    }
};

TEST(ViewportOverlay, MarksStayOnTheSurfaceWhereverTheyStand) {
    struct Case {
        const char* what;
        float u;
        float v;
        float distance;  // metres from the camera; 0: the weight brush at (u, v)
    };
    const Case cases[] = {
        {"left edge, near", 0.004f, 0.5f, 3.0f},        {"left edge, far", 0.004f, 0.5f, 60.0f},
        {"right edge, near", 0.996f, 0.5f, 3.0f},       {"right edge, far", 0.996f, 0.5f, 60.0f},
        {"top edge, near", 0.5f, 0.004f, 3.0f},         {"top edge, far", 0.5f, 0.004f, 60.0f},
        {"bottom edge, near", 0.5f, 0.996f, 3.0f},      {"bottom edge, far", 0.5f, 0.996f, 60.0f},
        {"top left corner", 0.004f, 0.004f, 5.0f},      {"top right corner", 0.996f, 0.004f, 5.0f},
        {"bottom left corner", 0.004f, 0.996f, 5.0f},   {"bottom right corner", 0.996f, 0.996f, 5.0f},
        {"in the middle", 0.5f, 0.5f, 8.0f},            {"brush on the right edge", 0.99f, 0.4f, 0.0f},
        {"brush in the bottom left corner", 0.01f, 0.99f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayEditor overlay;
        EditorState& s = overlay.state();
        if (c.distance > 0.0f) {
            overlay.placeCrateAt(c.u, c.v, c.distance);
            test::setMouse(ImVec2(2.0f, 890.0f), false);  // away from the handles
        } else {
            // The brush circle follows the mouse, its dots mark the skinned
            // vertices around it.
            s.brushTool = 3;
            s.scene.findEntity(overlay.crate)->character = CharacterComponent{};
            s.gpuCache.meshAssets.emplace(s.gpuCache.key("crate.obj"), skinnedPatch());
            overlay.placeCrateAt(c.u, c.v, 5.0f);
            const glm::vec2 at = s.viewportOrigin + glm::vec2(c.u, c.v) * s.viewportSize;
            test::setMouse(ImVec2(at.x, at.y), false);
        }
        overlay.editor.frame();

        const ImGuiWindow* viewport = overlay.viewportWindow();
        ASSERT_NE(viewport, nullptr);
        const std::vector<MarkCommand> commands = markCommands();
        ASSERT_FALSE(commands.empty()) << "the marks are drawn";
        const glm::vec2 min = overlay.surfaceMin();
        const glm::vec2 max = overlay.surfaceMax();
        for (const MarkCommand& command : commands) {
            // A vertex past the surface is harmless only when the command's
            // clip rectangle cuts it off there.
            EXPECT_EQ(command.list, viewport->DrawList) << "drawn into list " << command.listIndex;
            EXPECT_GE(command.clip.x, min.x - 0.5f);
            EXPECT_GE(command.clip.y, min.y - 0.5f);
            EXPECT_LE(command.clip.z, max.x + 0.5f);
            EXPECT_LE(command.clip.w, max.y + 0.5f);
        }
    }
}

TEST(ViewportOverlay, FloatingWindowsCoverTheMarks) {
    OverlayEditor overlay;
    glm::vec2 local{};
    const ImGuiWindow* about = overlay.openAbout(local);
    ASSERT_NE(about, nullptr);
    overlay.placeCrateAt(local.x, local.y, 8.0f);
    overlay.editor.frame();
    const std::vector<MarkCommand> commands = markCommands();
    ASSERT_FALSE(commands.empty());
    const int aboutList = drawListIndex(about->DrawList);
    ASSERT_GE(aboutList, 0);
    for (const MarkCommand& command : commands) EXPECT_LT(command.listIndex, aboutList);
}

// A handle under a floating window does not show, so the window takes the
// click on it.
TEST(ViewportOverlay, AHandleUnderAWindowTakesNoClick) {
    struct Case {
        const char* what;
        bool aboutOpen;
        bool grabs;
    };
    const Case cases[] = {
        {"handle on the surface", false, true},
        {"handle under the About window", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayEditor overlay;
        EditorState& s = overlay.state();
        // The About window opens over the viewport; the crate stands under
        // its middle either way.
        glm::vec2 middle{};
        ASSERT_NE(overlay.openAbout(middle), nullptr);
        s.showAbout = c.aboutOpen;
        overlay.placeCrateAt(middle.x, middle.y, 8.0f);
        overlay.editor.frame();
        const glm::vec3 before = overlay.cratePosition();
        // Press on the last pixels of the handle that reaches furthest right
        // and drag it back along itself.
        const glm::vec2 centre =
            *worldToScreen(before, overlay.editor.lastFrame().viewProjection, s.viewportOrigin, s.viewportSize);
        glm::vec2 tip = overlay.handleTip(0);
        for (int axis = 1; axis < 3; ++axis) {
            if (overlay.handleTip(axis).x > tip.x) tip = overlay.handleTip(axis);
        }
        const glm::vec2 along = glm::normalize(tip - centre);
        const glm::vec2 origin = tip - along * 4.0f;
        const glm::vec2 to = origin - along * 30.0f;
        test::setMouse(ImVec2(origin.x, origin.y), false);
        overlay.editor.frame();
        test::setMouse(ImVec2(origin.x, origin.y), true);
        overlay.editor.frame();
        test::setMouse(ImVec2(to.x, to.y), true);
        overlay.editor.frame();
        test::setMouse(ImVec2(to.x, to.y), false);
        overlay.editor.frame();
        const bool moved = glm::length(overlay.cratePosition() - before) > 1e-3f;
        EXPECT_EQ(moved, c.grabs);
    }
}

} // namespace
} // namespace halvek
