// The built halvek-editor on the starter scene, as a user sees it: its
// viewport shows every model entity. The window is read back once with the
// scene's models and once with the same scene without them; at each model's
// place on screen the two pictures differ.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include "editor/services/ViewportPicking.h"
#include "editor/world/RenderFrameFill.h"
#include "engine/scene/SceneFile.h"
#include "render/prepare/FrameGeometry.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/EditorProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::runCommand;

const fs::path kBin = fs::path(halvek::test::binaryDir()) / "bin";

// The viewport's rectangle in the editor's 1600 x 900 window at its first
// layout (left, top, width, height).
constexpr float kViewport[4] = {312.0f, 77.0f, 981.0f, 577.0f};

// A window's picture, 8 bits per channel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    static const Picture& black(const Picture& like) {
        static Picture picture;
        if (picture.width != like.width || picture.height != like.height) {
            picture.width = like.width;
            picture.height = like.height;
            picture.rgb.assign(like.rgb.size(), 0);
        }
        return picture;
    }
    int difference(const Picture& other, int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        int sum = 0;
        for (int c = 0; c < 3; ++c) sum += std::abs(rgb[at + c] - other.rgb[at + c]);
        return sum;
    }
};

// Reads the raw 8-bit RGB of a 1600 x 900 window.
bool readWindowPicture(const fs::path& file, Picture& picture) {
    picture.width = 1600;
    picture.height = 900;
    const std::string bytes = test::readFile(file);
    if (bytes.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) return false;
    picture.rgb.assign(bytes.begin(), bytes.end());
    return true;
}

// Where each model entity of the starter scene stands on the window: its
// drawn centre through the editor's start camera on the viewport.
struct ModelSpot {
    std::string name;
    int x = 0;
    int y = 0;
};

std::vector<ModelSpot> starterModelSpots() {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    state.engineRoot = halvek::test::sourceDir();
    state.scene = loadScene(state.engineRoot / "samples" / "Starter.fwscene");
    state.viewportSize = {kViewport[2], kViewport[3]};
    RenderFrame frame;
    writeFrameCamera(state, InputState{}, frame);
    fillRenderFrame(state, frame);
    std::vector<ModelSpot> spots;
    for (const Entity& entity : state.scene.entities()) {
        if (!entity.enabled || !entity.mesh || entity.terrain) continue;
        for (const DrawItem& item : frame.drawItems) {
            if (glm::distance(glm::vec3(item.model[3]), entity.transform.position) > 1e-4f) continue;
            const glm::vec4 clip = frame.viewProjection * glm::vec4(drawItemCentre(item), 1.0f);
            const float x = kViewport[0] + (clip.x / clip.w * 0.5f + 0.5f) * kViewport[2];
            const float y = kViewport[1] + (clip.y / clip.w * 0.5f + 0.5f) * kViewport[3];
            spots.push_back({entity.name, static_cast<int>(x), static_cast<int>(y)});
            break;
        }
    }
    return spots;
}

// The start camera's view-projection on the viewport, as the editor draws
// the starter scene.
glm::mat4 starterViewProjection() {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    state.engineRoot = halvek::test::sourceDir();
    state.viewportSize = {kViewport[2], kViewport[3]};
    RenderFrame frame;
    writeFrameCamera(state, InputState{}, frame);
    return frame.viewProjection;
}

// The point at the depth of `at` that the start camera shows at the window
// pixel (x, y), which may lie outside the viewport.
glm::vec3 pointShownAt(const glm::vec3& at, float x, float y) {
    const glm::mat4 viewProjection = starterViewProjection();
    const glm::vec4 clip = viewProjection * glm::vec4(at, 1.0f);
    const glm::vec4 ndc((x - kViewport[0]) / kViewport[2] * 2.0f - 1.0f, (y - kViewport[1]) / kViewport[3] * 2.0f - 1.0f,
                        clip.z / clip.w, 1.0f);
    const glm::vec4 world = glm::inverse(viewProjection) * ndc;
    return glm::vec3(world) / world.w;
}

// A rectangle of the window: left and top inside, right and bottom outside.
struct Region {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int area() const { return (right - left) * (bottom - top); }
};

// A click of the left button at a window point, and the region where what
// it does shows.
struct Click {
    int x = 0;
    int y = 0;
    Region shows;
};

// More pixels than a blinking cursor or a frame counter change.
constexpr int kClearChange = 40;

class EditorViewport : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(kBin / "halvek-editor", dir_ / "halvek-editor");
        fs::copy(kBin / "shaders", dir_ / "shaders", fs::copy_options::recursive);
        fs::copy(fs::path(halvek::test::sourceDir()) / "assets", dir_ / "assets", fs::copy_options::recursive);
        fs::create_directories(dir_ / "docs");
        fs::create_directories(dir_ / "samples");
    }

    // The window's picture now.
    bool shoot(const std::string& id, Picture& picture) {
        runCommand("xwd -silent -id " + id + " 2>/dev/null | convert xwd:- -depth 8 'rgb:" + dir_.path().string() +
                   "/shot.rgb' 2>/dev/null");
        return readWindowPicture(dir_ / "shot.rgb", picture);
    }

    // Pixels of `region` (left, top, right, bottom) that differ between two pictures.
    static int changedIn(const Picture& a, const Picture& b, const Region& region) {
        if (a.width != b.width) return region.area();
        int changed = 0;
        for (int y = region.top; y < region.bottom; ++y)
            for (int x = region.left; x < region.right; ++x) changed += a.difference(b, x, y) > 0;
        return changed;
    }

    // Takes pictures until `region` differs clearly from `before`; false
    // after two minutes or once the editor has ended.
    bool waitForChange(test::EditorProcess& editor, const std::string& id, const Picture& before, const Region& region) {
        Picture now;
        for (int attempt = 0; attempt < 480 && !editor.waitForExit(0.0); ++attempt) {
            if (attempt > 0) runCommand("sleep 0.25");
            if (shoot(id, now) && changedIn(now, before, region) > kClearChange) return true;
        }
        return false;
    }

    // Starts the editor on the folder's starter scene and reads its window
    // until `done` accepts the picture or the tries run out; the last
    // picture stays in `picture`. The user's clicks come first, each once
    // the one before it has shown its effect.
    template <typename Done>
    bool watch(Picture& picture, Done&& done, const std::vector<Click>& clicks = {}) {
        test::EditorProcess editor(dir_.path());
        const std::string id = editor.waitForWindow();
        bool clicked = true;
        if (!id.empty() && !clicks.empty()) {
            // The first click once the hierarchy has shown the same rows in
            // two pictures a second apart.
            Picture previous;
            Picture now;
            for (int attempt = 0; attempt < 120 && !editor.waitForExit(0.0); ++attempt) {
                if (attempt > 0) runCommand("sleep 1");
                if (!shoot(id, now)) continue;
                int lit = 0;
                for (int y = 60; y < 300; ++y)
                    for (int x = 0; x < 300; ++x) lit += now.difference(Picture::black(now), x, y) > 60;
                const bool ready = lit > 500 && changedIn(now, previous, Region{0, 60, 300, 300}) == 0;
                previous = now;
                if (ready) break;
            }
            for (const Click& click : clicks) {
                // Pointer moves count from the window's corner.
                runCommand("xdotool mousemove --window " + id + " " + std::to_string(click.x) + " " +
                           std::to_string(click.y) + " click 1");
                clicked = waitForChange(editor, id, previous, click.shows);
                EXPECT_TRUE(clicked) << "nothing changed after the click at " << click.x << "," << click.y;
                if (!clicked || !shoot(id, previous)) break;
            }
        }
        bool accepted = false;
        for (int attempt = 0; clicked && !id.empty() && attempt < 60 && !accepted && !editor.waitForExit(0.0); ++attempt) {
            runCommand("sleep 1");
            accepted = shoot(id, picture) && done(picture);
        }
        // An editor that ended by itself is a fault of its own, named as such.
        const bool endedEarly = editor.waitForExit(0.0);
        editor.end();
        log_ += test::readFile(dir_ / "editor.log");
        EXPECT_FALSE(id.empty()) << "the editor drew no frame\n" << log_;
        EXPECT_FALSE(endedEarly) << "the editor ended by itself, exit code " << editor.exitCode().value_or(-1) << "\n"
                                 << log_;
        return accepted;
    }

    test::TempDir dir_;
    std::string log_;
};

TEST_F(EditorViewport, EveryStarterModelChangesThePictureWhereItStands) {
    const std::vector<ModelSpot> spots = starterModelSpots();
    ASSERT_EQ(spots.size(), 8u);  // rocks, crates, the glow stone and the trees
    for (const ModelSpot& spot : spots) {
        ASSERT_GT(spot.x, kViewport[0]) << spot.name;
        ASSERT_LT(spot.x, kViewport[0] + kViewport[2]) << spot.name;
        ASSERT_GT(spot.y, kViewport[1]) << spot.name;
        ASSERT_LT(spot.y, kViewport[1] + kViewport[3]) << spot.name;
    }

    // The scene without its models: taken once the terrain has streamed in
    // and two pictures a second apart agree.
    std::string scene = test::readFile(fs::path(halvek::test::sourceDir()) / "samples" / "Starter.fwscene");
    std::istringstream lines(scene);
    std::string bare;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("mesh=", 0) != 0) bare += line + "\n";
    }
    test::writeFile(dir_ / "samples" / "Starter.fwscene", bare);
    Picture without;
    Picture previous;
    ASSERT_TRUE(watch(without, [&](const Picture& p) {
        int changed = 0;
        if (previous.width == p.width) {
            for (int y = static_cast<int>(kViewport[1]); y < kViewport[1] + kViewport[3]; y += 2)
                for (int x = static_cast<int>(kViewport[0]); x < kViewport[0] + kViewport[2]; x += 2)
                    changed += p.difference(previous, x, y) > 12;
        }
        const bool steady = previous.width == p.width && changed < 20;
        previous = p;
        return steady;
    })) << log_;

    // Now with the models: every one shows where it stands (a few of the
    // pixels around its centre differ clearly from the bare scene).
    test::writeFile(dir_ / "samples" / "Starter.fwscene", scene);
    const auto shownAt = [&](const Picture& p, const ModelSpot& spot) {
        int changed = 0;
        for (int y = spot.y - 3; y <= spot.y + 3; ++y)
            for (int x = spot.x - 3; x <= spot.x + 3; ++x) changed += p.difference(without, x, y) > 40;
        return changed >= 5;
    };
    Picture with;
    const bool allShown = watch(with, [&](const Picture& p) {
        return std::all_of(spots.begin(), spots.end(), [&](const ModelSpot& s) { return shownAt(p, s); });
    });
    for (const ModelSpot& spot : spots) {
        EXPECT_TRUE(shownAt(with, spot)) << spot.name << " is not drawn at " << spot.x << "," << spot.y;
    }
    EXPECT_TRUE(allShown);
    EXPECT_EQ(log_.find("Validation Error"), std::string::npos) << log_;
}

// The gizmo of an entity standing just past the viewport's right edge stays
// off the World panel beside it: the panel's pixels are those it shows with
// the same entity selected in the middle of the viewport.
TEST_F(EditorViewport, GizmoPastTheRightEdgeLeavesTheWorldPanelAlone) {
    const std::string scene = test::readFile(fs::path(halvek::test::sourceDir()) / "samples" / "Starter.fwscene");
    const std::string sapling = "transform=12|-9|-1.72|2|";
    const std::size_t line = scene.find(sapling);
    ASSERT_NE(line, std::string::npos) << "the starter scene's Sapling";
    const glm::vec3 home(-9.0f, -1.72f, 2.0f);
    // Where the tree's handles reach over the World panel's first rows.
    const glm::vec3 past = pointShownAt(home, kViewport[0] + kViewport[2] + 24.0f, 430.0f);
    ASSERT_TRUE(worldToScreen(past, starterViewProjection(), {kViewport[0], kViewport[1]}, {kViewport[2], kViewport[3]}));

    // The View menu hides the Graphics panel (the World panel's tab shows),
    // then a click on the hierarchy's Sapling row selects it.
    // The panel's widgets above the selection preview, which names the position.
    constexpr int kPanel[4] = {1310, 60, 1590, 560};
    const std::vector<Click> clicks = {
        {286, 9, Region{270, 22, 312, 200}},                              // the View menu opens over the hierarchy
        {320, 150, Region{kPanel[0], kPanel[1], kPanel[2], kPanel[3]}},  // the World panel shows
        {68, 299, Region{0, 288, 300, 310}},                              // the Sapling row is selected
    };
    const auto pictureWith = [&](const glm::vec3& at, Picture& picture) {
        std::string moved = scene;
        moved.replace(line, sapling.size(),
                      "transform=12|" + std::to_string(at.x) + "|" + std::to_string(at.y) + "|" + std::to_string(at.z) + "|");
        test::writeFile(dir_ / "samples" / "Starter.fwscene", moved);
        Picture previous;
        return watch(
            picture,
            [&](const Picture& p) {
                // Two pictures a second apart agree over the panel.
                int changed = 0;
                if (previous.width == p.width) {
                    for (int y = kPanel[1]; y < kPanel[3]; ++y)
                        for (int x = kPanel[0]; x < kPanel[2]; ++x) changed += p.difference(previous, x, y) > 0;
                }
                const bool steady = previous.width == p.width && changed == 0;
                previous = p;
                return steady;
            },
            clicks);
    };
    Picture inTheMiddle;
    ASSERT_TRUE(pictureWith(home, inTheMiddle)) << log_;
    Picture atTheEdge;
    ASSERT_TRUE(pictureWith(past, atTheEdge)) << log_;

    // The tree was selected: its handles show on the viewport's side of the edge.
    int handlePixels = 0;
    for (int y = 330; y < 560; ++y) {
        for (int x = 1150; x < static_cast<int>(kViewport[0] + kViewport[2]); ++x) {
            const unsigned char* rgb = &atTheEdge.rgb[(static_cast<std::size_t>(y) * atTheEdge.width + x) * 3];
            const bool red = rgb[0] > 200 && rgb[1] < 100 && rgb[2] < 100;
            const bool blue = rgb[0] < 100 && rgb[1] > 100 && rgb[1] < 140 && rgb[2] > 210;
            handlePixels += red || blue;
        }
    }
    ASSERT_GT(handlePixels, 20) << "the tree's gizmo shows at the viewport's edge";

    int changed = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = kPanel[1]; y < kPanel[3]; ++y) {
        for (int x = kPanel[0]; x < kPanel[2]; ++x) {
            if (atTheEdge.difference(inTheMiddle, x, y) == 0) continue;
            if (changed++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    EXPECT_EQ(changed, 0) << "the World panel changed, first at " << firstX << "," << firstY;
    EXPECT_EQ(log_.find("Validation Error"), std::string::npos) << log_;
}

} // namespace
} // namespace halvek
