// Play mode in the real editor loop on lavapipe with the validation layer:
// "▶ SPUSTIT" on the toolbar starts it, the player stands on the terrain,
// Escape stops it and the authored scene is back.
#include "tests/render/vulkan/GpuFixture.h"

#include <string>

#include "editor/frame/EditorFrame.h"
#include "editor/state/EditorState.h"
#include "engine/scene/SceneFile.h"
#include "engine/sim/TerrainQuery.h"
#include "tests/support/HeadlessUi.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

// Saves to one fixed file in dir and reads it back, so each call overwrites the previous save and
// the text serves as a whole-scene comparison key.
std::string sceneText(const Scene& scene, const TempDir& dir) {
    saveScene(scene, dir / "compare.fwscene");
    return readFile(dir / "compare.fwscene");
}

TEST_F(GpuTest, ToolbarPlayLandsThePlayerAndEscapeBringsTheSceneBack) {
    TempDir dir;
    EditorState state;
    state.engineRoot = dir.path();
    state.assetRoot = dir / "assets";
    std::filesystem::create_directories(state.assetRoot);
    // The day clock runs in edit mode too; stopped, so the scene text compares whole.
    state.scene.world.dayNightCycle = false;
    Entity& ground = state.scene.createEntity("Terrain");
    ground.terrain = TerrainComponent{};
    Entity& start = state.scene.createEntity("PlayerStart");
    start.playerStart = PlayerStartComponent{};
    // Places the start exactly on the terrain height at (4, 6). value() throws if no terrain lies
    // under that point.
    const float groundHeight = sampleTerrainHeight(state.scene, 4.0f, 6.0f).value();
    start.transform.position = glm::vec3(4.0f, groundHeight, 6.0f);
    Entity& ball = state.scene.createEntity("Ball");
    // The ball is the last entity created, so entities().back() below refers to it.
    ball.transform.position = glm::vec3(0.0f, 12.0f, 0.0f);
    ball.mesh = MeshComponent{};
    RigidBodyComponent body;
    body.bodyType = RigidBodyType::Dynamic;
    ball.rigidBody = body;
    const std::string authored = sceneText(state.scene, dir);

    auto context = startBackend(smallConfig(640, 360));
    ASSERT_TRUE(context);
    // gpuCache keeps a plain pointer to the backend that state owns. The backend is reset
    // explicitly at the end of the test.
    state.backend = std::move(context);
    state.gpuCache.backend = state.backend.get();

    int frames = 0;
    bool playedOnTheGround = false;
    bool ballMoved = false;
    // The lambda runs once per editor frame. Frame 3 presses the toolbar play item and frame 40
    // injects Escape. Returning false after frame 44 ends runEditor.
    const int result = state.backend->runEditor([&](float dt, const InputState& input, RenderFrame& frame) {
        ++frames;
        InputState scripted = input;
        if (frames == 3) pressNextFrame(itemId("##MainMenuBar", {"##menubar"}, "▶ SPUSTIT"));
        if (frames == 40) scripted.escapePressed = true;
        const bool ok = runEditorFrame(state, dt, scripted, frame);
        // Checked only after frame 20, which leaves time to land. The expected eye height is the
        // ground height plus the 1.68 m eye offset.
        if (state.playing && frames > 20) {
            playedOnTheGround = state.playerGrounded &&
                                std::abs(state.playerEye.y - (groundHeight + 1.68f)) < 1e-3f;
            // The ball starts at y = 12, so dropping below 11.9 shows that it fell under physics.
            ballMoved = ballMoved || state.scene.entities().back().transform.position.y < 11.9f;
            EXPECT_TRUE(frame.captureMouse);
        }
        return ok && frames < 45;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(playedOnTheGround);
    EXPECT_TRUE(ballMoved) << "physics ran while playing";
    EXPECT_FALSE(state.playing);
    EXPECT_EQ(state.statusText, "Simulation stopped");
    EXPECT_EQ(sceneText(state.scene, dir), authored);
    state.backend.reset();
}

} // namespace
} // namespace halvek::test
