// Every kind of draw item the editor's frame fill makes, drawn by the Vulkan
// backend and looked at: each kind's own pixels must appear where it stands,
// compared with the same frame without it. Lavapipe under Xvfb, validation on.
#include "tests/render/vulkan/GpuFixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <glm/glm.hpp>

#include "editor/services/DefaultSphereMesh.h"
#include "editor/state/EditorState.h"
#include "editor/world/RenderFrameFill.h"
#include "engine/sim/TerrainQuery.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek::test {
namespace {

// About the height of the editor's viewport panel in its default window.
constexpr int kWidth = 800;
constexpr int kHeight = 450;

// The camera in front of the origin, looking along +Z.
void lookAtOrigin(EditorState& state) {
    // The camera stands 6 m behind the origin and 1.2 m up, with yaw and pitch 0, so it looks
    // straight along +Z at what stands at the origin.
    state.camera.position = {0.0f, 1.2f, -6.0f};
    state.camera.yaw = 0.0f;
    state.camera.pitch = 0.0f;
}

// The camera at the origin looking along a direction (for sky items).
void lookAlong(EditorState& state, glm::vec3 direction) {
    // Normalising first keeps asin's argument in [-1, 1]. A zero direction would give NaN angles.
    direction = glm::normalize(direction);
    state.camera.position = {0.0f, 1.0f, 0.0f};
    // The yaw is atan2(x, z), so (0, 0, 1) gives yaw 0, the same as lookAtOrigin, and (1, 0, 0)
    // gives about 1.571.
    state.camera.yaw = std::atan2(direction.x, direction.z);
    state.camera.pitch = std::asin(direction.y);
}

Entity& meshEntity(EditorState& state, const char* name, const std::string& mesh) {
    Entity& e = state.scene.createEntity(name);
    e.mesh = MeshComponent{};
    e.mesh->path = mesh;
    return e;
}

void litMaterial(Entity& e, glm::vec4 colour) {
    MaterialComponent material;
    material.baseColor = colour;
    e.material = material;
}

// The world point whose pixel shows the mesh of an entity: its model's centre.
glm::vec3 meshCentre(EditorState& state, const Entity& e) {
    // loadMeshCached may give null, for example when the import failed. The local centre then
    // falls back to the model origin, so the point is the entity's own position.
    const MeshAsset* asset = state.gpuCache.loadMeshCached(e.mesh->path);
    const glm::vec3 local = asset ? (asset->boundsMin + asset->boundsMax) * 0.5f : glm::vec3(0.0f);
    return glm::vec3(e.transform.toMatrix() * glm::vec4(local, 1.0f));
}

struct KindCase {
    const char* kind;
    // Puts the kind into the scene and the camera before it; returns the world
    // point where its pixels must show.
    glm::vec3 (*place)(EditorState&);
    // Takes the kind away again, leaving everything else as it was.
    void (*remove)(EditorState&);
};

// Every remove lambda built on this relies on the kind's entity being the newest in the scene.
// Each place must therefore create it last.
Entity& last(EditorState& state) { return state.scene.entities().back(); }

const KindCase kKinds[] = {
    {"mesh entity",
     [](EditorState& s) {
         lookAtOrigin(s);
         Entity& e = meshEntity(s, "Crate", "assets/models/crate.obj");
         litMaterial(e, {0.85f, 0.25f, 0.2f, 1.0f});
         return meshCentre(s, e);
     },
     [](EditorState& s) { last(s).enabled = false; }},
    {"skinned mesh (bone palette moves it 2 m to the side)",
     [](EditorState& s) {
         lookAtOrigin(s);
         Entity& e = meshEntity(s, "Column", "assets/models/rigged.gltf");
         litMaterial(e, {0.2f, 0.8f, 0.3f, 1.0f});
         // With the entity at x = -1 and the Root bone pushed 2 m along x, the column should
         // appear at x = +1. The point returned is (1, 1.5, 0), and the skinned-mesh test looks
         // for nothing at (-1, 1.5, 0).
         e.transform.position = {-1.0f, 0.0f, 0.0f};
         CharacterComponent character;
         BonePoseOverride pose;
         pose.bone = "Root";
         pose.offset = {2.0f, 0.0f, 0.0f};
         character.poseOverrides.push_back(pose);
         e.character = character;
         return glm::vec3(1.0f, 1.5f, 0.0f);
     },
     [](EditorState& s) { last(s).enabled = false; }},
    {"terrain tile",
     [](EditorState& s) {
         Entity& e = s.scene.createEntity("Terrain");
         e.terrain = TerrainComponent{};
         litMaterial(e, {0.24f, 0.31f, 0.18f, 1.0f});
         // If sampling gives no height, the tile is looked for at height 0. The camera is 6 m
         // above and 8 m behind that point. atan(6/8) is about 0.64, so a pitch of -0.6 puts the
         // point a little below the picture's centre.
         const float h = sampleTerrainHeight(s.scene, 0.0f, 0.0f).value_or(0.0f);
         s.camera.position = {0.0f, h + 6.0f, -8.0f};
         s.camera.yaw = 0.0f;
         s.camera.pitch = -0.6f;
         return glm::vec3(0.0f, h, 0.0f);
     },
     [](EditorState& s) { last(s).enabled = false; }},
    {"sun",
     [](EditorState& s) {
         s.scene.world.timeOfDayHours = 8.0f;
         // The sun is looked for against its light's direction. Because lookAlong aims the camera
         // exactly along that ray, the point 100 m out projects to the picture's centre.
         const glm::vec3 toSun = -sunLightDirection(8.0f);
         lookAlong(s, toSun);
         return s.camera.position + glm::normalize(toSun) * 100.0f;
     },
     [](EditorState& s) { s.scene.world.showSun = false; }},
    {"moon",
     [](EditorState& s) {
         s.scene.world.timeOfDayHours = 22.0f;
         // The moon is looked for along the sun's light direction itself, not against it. Again
         // the camera aims straight at the point.
         const glm::vec3 toMoon = sunLightDirection(22.0f);
         lookAlong(s, toMoon);
         return s.camera.position + glm::normalize(toMoon) * 100.0f;
     },
     [](EditorState& s) { s.scene.world.showMoon = false; }},
    {"stars",
     [](EditorState& s) {
         s.scene.world.timeOfDayHours = 22.0f;
         // The moon is hidden so that it cannot be what changes near the star.
         s.scene.world.showMoon = false;
         // The first star of the field: azimuth 0.41, height 0.18.
         const float r = std::sqrt(1.0f - 0.18f * 0.18f);
         // r = sqrt(1 - 0.18²) ≈ 0.984 scales the horizontal part so that the vector stays unit
         // length with a height of 0.18.
         const glm::vec3 toStar(std::cos(0.41f) * r, 0.18f, std::sin(0.41f) * r);
         lookAlong(s, toStar);
         return s.camera.position + glm::normalize(toStar) * 100.0f;
     },
     [](EditorState& s) { s.scene.world.showStars = false; }},
    {"player start marker",
     [](EditorState& s) {
         lookAtOrigin(s);
         Entity& e = s.scene.createEntity("Player Start");
         e.playerStart = PlayerStartComponent{};
         // The marker is looked for 0.9 m above the entity's position. Disabling the entity must
         // take the marker away.
         return e.transform.position + glm::vec3(0.0f, 0.9f, 0.0f);
     },
     [](EditorState& s) { last(s).enabled = false; }},
    {"audio source marker",
     [](EditorState& s) {
         lookAtOrigin(s);
         Entity& e = s.scene.createEntity("Chime");
         e.audioSource = AudioSourceComponent{};
         // The audio marker is looked for 0.35 m above the entity.
         return e.transform.position + glm::vec3(0.0f, 0.35f, 0.0f);
     },
     [](EditorState& s) { last(s).enabled = false; }},
    {"selection highlight of an entity without a mesh",
     [](EditorState& s) {
         lookAtOrigin(s);
         Entity& e = s.scene.createEntity("Empty");
         // An entity with no components draws nothing else, so only its highlight can differ.
         // Resetting the id to 0 must make the highlight vanish.
         s.selectedEntityId = e.id;
         return e.transform.position;
     },
     [](EditorState& s) { s.selectedEntityId = 0; }},
    {"selection highlight of a mesh without a material",
     [](EditorState& s) {
         lookAtOrigin(s);
         // The unlit mesh stays in both shots, and only the selection is taken away. Any change at
         // its centre is therefore the highlight's.
         Entity& e = meshEntity(s, "Plain Crate", "assets/models/crate.obj");
         s.selectedEntityId = e.id;
         return meshCentre(s, e);
     },
     [](EditorState& s) { s.selectedEntityId = 0; }},
    {"vegetation instances (three swaying trees of one batch, the last one looked at)",
     [](EditorState& s) {
         lookAtOrigin(s);
         // The camera is pulled back to z = -12 so that the trees at x = -4, 0 and 4 can all be in
         // view. Only the last one, at x = 4, is measured and disabled. The other two stay in both
         // shots.
         s.camera.position = {0.0f, 1.5f, -12.0f};
         for (const float x : {-4.0f, 0.0f, 4.0f}) {
             Entity& e = meshEntity(s, "Tree", "assets/models/tree.gltf");
             litMaterial(e, {0.8f, 0.9f, 0.75f, 1.0f});
             e.vegetation = VegetationComponent{};
             e.transform.position.x = x;
         }
         return meshCentre(s, last(s));
     },
     [](EditorState& s) { last(s).enabled = false; }},
};

class DrawKindsGpuTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The models are copied below the test's own folder, so relative paths like
        // "assets/models/crate.obj" resolve there. Rigged.gltf comes from the importer's fixtures
        // instead.
        for (const char* file : {"crate.obj", "tree.gltf"}) {
            std::filesystem::create_directories(dir_ / "assets" / "models");
            std::filesystem::copy_file(std::filesystem::path(sourceDir()) / "assets" / "models" / file,
                                       dir_ / "assets" / "models" / file);
        }
        std::filesystem::copy_file(
            std::filesystem::path(sourceDir()) / "tests" / "engine" / "assets" / "import" / "fixtures" / "rigged.gltf",
            dir_ / "assets" / "models" / "rigged.gltf");
    }

    // An editor over the test's folder, drawing through `context`, with the
    // sun held still.
    VulkanContext& attach(EditorState& state, std::unique_ptr<VulkanContext> context) {
        // Holding the day-night cycle keeps the time of day, and so the sky, fixed across the
        // frames that are compared.
        state.engineRoot = dir_.path();
        state.assetRoot = dir_ / "assets";
        state.scene.world.dayNightCycle = false;
        state.showViewport = false;
        // The reference is taken before the move, because `context` is empty afterwards. From then
        // on the state owns the backend, and the cache keeps only a raw pointer to it.
        VulkanContext& backend = *context;
        state.backend = std::move(context);
        state.gpuCache.backend = state.backend.get();
        return backend;
    }

    // Three frames through the frame fill and the backend, then the window's pixels.
    bool render(EditorState& state, VulkanContext& context, Screenshot& shot, RenderFrame& filled) {
        // Each of the three frames fills a fresh RenderFrame. The copy of the last one lets
        // callers project with the same view-projection as the captured picture. A failed draw
        // returns false without a capture.
        InputState input;
        input.windowWidth = kWidth;
        input.windowHeight = kHeight;
        for (int i = 0; i < 3; ++i) {
            RenderFrame frame;
            writeFrameCamera(state, input, frame);
            fillRenderFrame(state, frame);
            if (!context.drawFrame(&frame)) return false;
            filled = frame;
        }
        std::string error;
        const bool ok = captureWindow(context, shot, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    TempDir dir_;
};

// The pixel of a world point under the frame's camera.
bool pixelOf(const RenderFrame& frame, glm::vec3 point, int& x, int& y) {
    // This returns false when the point projects outside the kWidth × kHeight picture. Both
    // constants must match the backend's window size.
    return projectToPixel(frame.viewProjection, point, kWidth, kHeight, x, y);
}

// The largest channel difference between two shots within a few pixels of (x, y).
int changeAround(const Screenshot& a, const Screenshot& b, int x, int y, int reach) {
    // A reach of 1 compares a 3×3 block and returns the largest per-channel difference, from 0 to
    // 255. Clamping repeats edge pixels, so x = 0 checks columns 0, 0 and 1.
    int most = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const int px = std::clamp(x + dx, 0, kWidth - 1);
            const int py = std::clamp(y + dy, 0, kHeight - 1);
            const Rgb p = a.at(px, py);
            const Rgb q = b.at(px, py);
            most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    }
    return most;
}

TEST_F(DrawKindsGpuTest, EveryKindOfDrawItemShowsItsOwnPixels) {
    // One backend serves every case. Each case's state takes ownership by release and hands it
    // back at the end of the loop, so one device draws all the kinds.
    auto context = startBackend(smallConfig(kWidth, kHeight));
    ASSERT_TRUE(context);
    VulkanContext& backend = *context;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.kind);
        EditorState state;
        state.engineRoot = dir_.path();
        state.assetRoot = dir_ / "assets";
        state.scene.world.dayNightCycle = false;
        // Noon is the default, and the sky cases set their own hour in place.
        state.scene.world.timeOfDayHours = 12.0f;
        state.showViewport = false;
        state.backend = std::unique_ptr<IRenderBackend>(context.release());
        state.gpuCache.backend = state.backend.get();
        // Each case uploads its own sphere as the default mesh. It goes with that case's state.
        state.defaultMesh = state.backend->uploadMesh(makeUvSphereMesh());

        const glm::vec3 where = c.place(state);
        Screenshot with;
        Screenshot without;
        RenderFrame frame;
        ASSERT_TRUE(render(state, backend, with, frame));
        int x = 0;
        int y = 0;
        // The point is projected with the frame of the shot that has the kind in it. The camera
        // does not move for the second render.
        ASSERT_TRUE(pixelOf(frame, where, x, y)) << "the kind stands outside the picture";
        c.remove(state);
        RenderFrame emptied;
        ASSERT_TRUE(render(state, backend, without, emptied));
        // A change above 12 counts as the kind's pixels. The bind-pose checks elsewhere demand a
        // change below 4.
        EXPECT_GT(changeAround(with, without, x, y, 1), 12)
            << "nothing of it at pixel " << x << "," << y << ": " << describe(with.at(x, y)) << " with it, "
            << describe(without.at(x, y)) << " without";
        EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << ValidationMonitor::lastError();

        // The backend lives on for the next case; the scene's meshes go with the state.
        context.reset(static_cast<VulkanContext*>(state.backend.release()));
    }
}

// The bone palette really moves a skinned mesh: where the unposed column
// would stand, nothing of it shows.
TEST_F(DrawKindsGpuTest, ASkinnedMeshIsDrawnWhereItsBonesPutIt) {
    auto context = startBackend(smallConfig(kWidth, kHeight));
    ASSERT_TRUE(context);
    EditorState state;
    VulkanContext& backend = attach(state, std::move(context));
    // This test depends on kKinds[1] being the skinned case. Reordering the table breaks it.
    const glm::vec3 posed = kKinds[1].place(state);
    Screenshot with;
    Screenshot without;
    RenderFrame frame;
    ASSERT_TRUE(render(state, backend, with, frame));
    kKinds[1].remove(state);
    ASSERT_TRUE(render(state, backend, without, frame));
    int x = 0;
    int y = 0;
    // posed - (2, 0, 0) is (-1, 1.5, 0), where the column would stand without its bone offset.
    ASSERT_TRUE(pixelOf(frame, posed - glm::vec3(2.0f, 0.0f, 0.0f), x, y));
    EXPECT_LT(changeAround(with, without, x, y, 1), 4) << "the column drawn in its bind pose";
    ASSERT_TRUE(pixelOf(frame, posed, x, y));
    EXPECT_GT(changeAround(with, without, x, y, 1), 12) << "the column not drawn where its bones put it";
    state.backend.reset();
}

// Two characters on one model without painted weights draw its one GPU mesh,
// each posed by its own bones: both show where their bones put them, neither
// where the bind pose stands.
TEST_F(DrawKindsGpuTest, CharactersSharingAMeshArePosedEachByItsOwnBones) {
    auto context = startBackend(smallConfig(kWidth, kHeight));
    ASSERT_TRUE(context);
    EditorState state;
    VulkanContext& backend = attach(state, std::move(context));
    lookAtOrigin(state);
    // The bind point is the entity's position, (-1, 0, 0), raised 1.5 m. Offsets of 2 and -3
    // should put the walkers at x = 1 and x = -4.
    const glm::vec3 bind(-1.0f, 1.5f, 0.0f);
    std::uint64_t ids[2] = {};
    const float offsets[2] = {2.0f, -3.0f};
    for (int i = 0; i < 2; ++i) {
        Entity& e = meshEntity(state, "Walker", "assets/models/rigged.gltf");
        litMaterial(e, {0.2f, 0.8f, 0.3f, 1.0f});
        e.transform.position = {-1.0f, 0.0f, 0.0f};
        CharacterComponent character;
        BonePoseOverride pose;
        pose.bone = "Root";
        pose.offset = {offsets[i], 0.0f, 0.0f};
        character.poseOverrides.push_back(pose);
        e.character = character;
        ids[i] = e.id;
    }
    Screenshot with;
    Screenshot without;
    RenderFrame frame;
    ASSERT_TRUE(render(state, backend, with, frame));
    // Both walkers resolve to one non-zero handle. No weight overrides means no per-character
    // copies, so each walker's pose must come from its own bones at draw time.
    const std::uint32_t first = state.gpuCache.gpuMeshForEntity(*state.scene.findEntity(ids[0]));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(state.gpuCache.gpuMeshForEntity(*state.scene.findEntity(ids[1])), first);
    EXPECT_TRUE(state.gpuCache.characterMeshes.empty());
    // The walkers are disabled rather than removed, so the scene and cache otherwise stay as they
    // were for the second shot.
    for (const std::uint64_t id : ids) state.scene.findEntity(id)->enabled = false;
    ASSERT_TRUE(render(state, backend, without, frame));
    int x = 0;
    int y = 0;
    for (const float offset : offsets) {
        ASSERT_TRUE(pixelOf(frame, bind + glm::vec3(offset, 0.0f, 0.0f), x, y));
        EXPECT_GT(changeAround(with, without, x, y, 1), 12) << "a walker not drawn where its bones put it, " << offset;
    }
    ASSERT_TRUE(pixelOf(frame, bind, x, y));
    // Neither walker may leave pixels at the bind point, where either would stand unposed.
    EXPECT_LT(changeAround(with, without, x, y, 1), 4) << "a walker drawn in its bind pose";
    EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << ValidationMonitor::lastError();
    state.backend.reset();
}

} // namespace
} // namespace halvek::test
