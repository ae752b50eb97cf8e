// The frame's draw on the real driver: the clear colour and a box's colour on
// screen, every draw path under validation, swapchain rebuilds and the
// standalone loop.
#include "tests/render/vulkan/GpuFixture.h"
#include "tests/support/TestPaths.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>

namespace halvek::test {
namespace {

using testing::HasSubstr;

Rgb expectedColour(const VulkanContext& context, glm::vec3 linear) {
    const bool srgb = context.swapchainFormat() == VK_FORMAT_B8G8R8A8_SRGB ||
                      context.swapchainFormat() == VK_FORMAT_R8G8B8A8_SRGB;
    const auto encode = [srgb](float v) { return srgb ? srgbByte(v) : static_cast<int>(std::lround(v * 255.0f)); };
    return Rgb{encode(linear.r), encode(linear.g), encode(linear.b)};
}

TEST_F(GpuTest, DefaultFrameClearsAndABoxShowsItsColour) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    RenderFrame empty;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&empty));
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    ASSERT_EQ(shot.width, 160);
    const Rgb clear = expectedColour(*context, {0.012f, 0.018f, 0.025f});
    for (const auto& [x, y] : {std::pair{80, 60}, std::pair{2, 2}, std::pair{157, 117}}) {
        EXPECT_TRUE(near(shot.at(x, y), clear, 2)) << x << "," << y << ": " << describe(shot.at(x, y)) << " vs "
                                                   << describe(clear);
    }

    RenderFrame boxFrame;
    DrawItem box;
    box.model = glm::scale(glm::mat4(1.0f), glm::vec3(1.2f));
    box.color = {0.8f, 0.2f, 0.1f, 1.0f};
    box.emissive = 1.0f;  // unlit: the colour itself
    boxFrame.drawItems.push_back(box);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&boxFrame));
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const Rgb red = expectedColour(*context, {0.8f, 0.2f, 0.1f});
    EXPECT_TRUE(near(shot.at(80, 60), red, 3)) << describe(shot.at(80, 60)) << " vs " << describe(red);
    EXPECT_TRUE(near(shot.at(3, 3), clear, 2)) << describe(shot.at(3, 3));

    // The standalone frame: a lit blue-green box on the default clear colour.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(nullptr));
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const Rgb centre = shot.at(80, 60);
    EXPECT_GT(centre.b, centre.r + 20) << describe(centre);
    EXPECT_FALSE(near(centre, clear, 10)) << describe(centre);
    EXPECT_TRUE(near(shot.at(3, 3), clear, 2)) << describe(shot.at(3, 3));
}

// A flat two-sided square of `size` in the x-y plane, centred on `centre` in its own space.
MeshData square(glm::vec2 centre, float size) {
    MeshData mesh;
    const float h = size * 0.5f;
    for (const glm::vec2 corner : {glm::vec2(-h, -h), glm::vec2(h, -h), glm::vec2(h, h), glm::vec2(-h, h)}) {
        Vertex v;
        v.position = glm::vec3(centre + corner, 0.0f);
        v.normal = {0.0f, 0.0f, 1.0f};
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    return mesh;
}

// What a user sees of the items the preparation changes: a far item is drawn
// with its level-of-detail mesh, far items of a proxy group as the one proxy
// mesh, and every instance of a shared batch in its own place.
TEST_F(GpuTest, LevelOfDetailProxyAndInstancedItemsShowTheirOwnGeometry) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    const std::uint32_t left = context->uploadMesh(square({-3.0f, 0.0f}, 4.0f));
    const std::uint32_t right = context->uploadMesh(square({3.0f, 0.0f}, 4.0f));
    const std::uint32_t centre = context->uploadMesh(square({0.0f, 0.0f}, 4.0f));
    const std::uint32_t above = context->uploadMesh(square({0.0f, 5.0f}, 3.0f));
    ASSERT_TRUE(left != 0 && right != 0 && centre != 0 && above != 0);

    RenderFrame base;
    base.viewProjection = glm::perspective(1.0f, 160.0f / 120.0f, 0.1f, 500.0f) *
                          glm::lookAt(glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec4 colour{0.9f, 0.7f, 0.1f, 1.0f};
    const Rgb shown = expectedColour(*context, glm::vec3(colour));
    const Rgb clear = expectedColour(*context, glm::vec3(base.clearColor));
    const auto at = [](const glm::mat4& m, float x, float y, float z) { return glm::translate(m, glm::vec3(x, y, z)); };
    const auto pixel = [&base](glm::vec3 p) {
        const glm::vec4 c = base.viewProjection * glm::vec4(p, 1.0f);
        return std::pair{static_cast<int>((c.x / c.w * 0.5f + 0.5f) * 160.0f),
                         static_cast<int>((c.y / c.w * 0.5f + 0.5f) * 120.0f)};
    };
    DrawItem look;
    look.color = colour;
    look.emissive = 1.0f;

    struct Case {
        const char* what;
        std::vector<DrawItem> items;
        std::vector<glm::vec3> drawnAt;   // world points that show the colour
        std::vector<glm::vec3> emptyAt;   // world points that show the clear colour
    };
    std::vector<Case> cases;
    {
        DrawItem far = look;
        far.mesh = left;
        far.lodMeshes = {right, 0, 0};
        far.model = at(glm::mat4(1.0f), 0.0f, 0.0f, -30.0f);
        cases.push_back({"level of detail 1 beyond 20 m", {far}, {{3.0f, 0.0f, -30.0f}}, {{-3.0f, 0.0f, -30.0f}}});
    }
    {
        std::vector<DrawItem> group;
        for (const float x : {-8.0f, 0.0f, 8.0f}) {
            DrawItem item = look;
            item.mesh = centre;
            item.proxyGroup = 7;
            item.proxyMesh = above;
            item.drawDistance = 10.0f;
            item.model = at(glm::mat4(1.0f), x, 0.0f, -30.0f);
            group.push_back(item);
        }
        cases.push_back({"one proxy for a far group", group, {{-8.0f, 5.0f, -30.0f}},
                         {{0.0f, 0.0f, -30.0f}, {8.0f, 0.0f, -30.0f}, {0.0f, 5.0f, -30.0f}}});
    }
    {
        std::vector<DrawItem> row;
        std::vector<glm::vec3> places;
        for (int i = 0; i < 5; ++i) {
            DrawItem item = look;
            item.mesh = centre;
            item.lodEnabled = false;
            const glm::vec3 p(static_cast<float>(i) * 9.0f - 18.0f, 0.0f, -40.0f);
            item.model = glm::scale(at(glm::mat4(1.0f), p.x, p.y, p.z), glm::vec3(0.5f));
            row.push_back(item);
            places.push_back(p);
        }
        cases.push_back({"five instances of one batch", row, places, {{-13.5f, 0.0f, -40.0f}}});
    }
    {
        // Enough instances for their records to be written in stretches on
        // the pool: the first and the last show, the specks between do not.
        std::vector<DrawItem> crowd(20011, look);  // a prime: no whole number per stretch
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            crowd[i].mesh = centre;
            crowd[i].lodEnabled = false;
            crowd[i].model = glm::scale(at(glm::mat4(1.0f), 0.0f, 6.0f, -30.0f), glm::vec3(0.0001f));
        }
        crowd.front().model = glm::scale(at(glm::mat4(1.0f), -8.0f, 0.0f, -30.0f), glm::vec3(0.5f));
        crowd.back().model = glm::scale(at(glm::mat4(1.0f), 8.0f, 0.0f, -30.0f), glm::vec3(0.5f));
        cases.push_back({"20,011 instances of one batch", crowd, {{-8.0f, 0.0f, -30.0f}, {8.0f, 0.0f, -30.0f}},
                         {{0.0f, 0.0f, -30.0f}, {0.0f, 3.0f, -30.0f}}});
    }
    for (const Case& c : cases) {
        RenderFrame frame = base;
        frame.drawItems = c.items;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame)) << c.what;
        Screenshot shot;
        std::string error;
        ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
        for (const glm::vec3& p : c.drawnAt) {
            const auto [x, y] = pixel(p);
            EXPECT_TRUE(near(shot.at(x, y), shown, 3)) << c.what << " at " << x << "," << y << ": "
                                                       << describe(shot.at(x, y));
        }
        for (const glm::vec3& p : c.emptyAt) {
            const auto [x, y] = pixel(p);
            EXPECT_TRUE(near(shot.at(x, y), clear, 2)) << c.what << " at " << x << "," << y << ": "
                                                       << describe(shot.at(x, y));
        }
    }
}

// A model standing on a terrain tile shows with occlusion on: the tile is a
// surface, so even flagged as an occluder it hides nothing in front of its
// far side, and the tile's sphere covering the screen hides nothing either.
TEST_F(GpuTest, AModelOnATerrainTileShowsWithOcclusionOn) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    const std::uint32_t model = context->uploadMesh(square({0.0f, 0.0f}, 2.0f));
    MeshData tileMesh = square({0.0f, 0.0f}, 64.0f);  // 64 m, laid flat below
    const std::uint32_t tile = context->uploadMesh(tileMesh);
    ASSERT_NE(model, 0u);
    ASSERT_NE(tile, 0u);

    RenderFrame frame;
    glm::mat4 projection = glm::perspective(1.0f, 160.0f / 120.0f, 0.1f, 300.0f);
    projection[1][1] = -projection[1][1];  // y down the screen, as the editor's camera
    frame.viewProjection = projection * glm::lookAt(glm::vec3(0, 3, 12), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0));
    frame.cameraPosition = {0, 3, 12};
    frame.occlusionCulling = true;
    // The tile as the terrain streaming draws one: centred nearer the camera
    // than the model, its sphere (about 45 m) around the whole scene.
    DrawItem ground;
    ground.mesh = tile;
    ground.model = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 6)), -1.5707964f, glm::vec3(1, 0, 0));
    ground.boundsRadius = std::sqrt(0.2f * 0.2f * 2.6f + 32.0f * 32.0f * 2.0f);
    ground.color = {0.24f, 0.31f, 0.18f, 1.0f};
    ground.emissive = 1.0f;
    ground.occluder = true;
    ground.instanceable = false;
    ground.lodEnabled = false;
    DrawItem item;
    item.mesh = model;
    item.model = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0));
    item.boundsRadius = 1.5f;
    item.color = {0.1f, 0.3f, 0.9f, 1.0f};
    item.emissive = 1.0f;  // unlit: the colour itself
    frame.drawItems = {ground, item};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << ValidationMonitor::lastError();

    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const Rgb blue = expectedColour(*context, {0.1f, 0.3f, 0.9f});
    for (const auto& [x, y] : {std::pair{80, 60}, std::pair{76, 56}, std::pair{84, 64}}) {
        EXPECT_TRUE(near(shot.at(x, y), blue, 3)) << x << "," << y << ": " << describe(shot.at(x, y)) << " vs "
                                                  << describe(blue);
    }
    const Rgb green = expectedColour(*context, {0.24f, 0.31f, 0.18f});
    EXPECT_TRUE(near(shot.at(80, 110), green, 3)) << "the tile below: " << describe(shot.at(80, 110));
}

// A mesh large enough that a CPU device's memory for it is faulted in ahead
// of its copy shows whole once its upload finishes: every part of a finely
// divided square has its colour, and nothing around it does. An upload still
// waiting when the backend ends leaves nothing behind (validation).
TEST_F(GpuTest, AMeshUploadedOverFramesShowsWhole) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    constexpr std::uint32_t kCells = 160;  // 1.6 MB of vertices
    constexpr float kSize = 4.0f;
    MeshData grid;
    for (std::uint32_t y = 0; y <= kCells; ++y) {
        for (std::uint32_t x = 0; x <= kCells; ++x) {
            Vertex v;
            v.position = {(static_cast<float>(x) / kCells - 0.5f) * kSize,
                          (static_cast<float>(y) / kCells - 0.5f) * kSize, 0.0f};
            v.normal = {0.0f, 0.0f, 1.0f};
            grid.vertices.push_back(v);
        }
    }
    for (std::uint32_t y = 0; y < kCells; ++y) {
        for (std::uint32_t x = 0; x < kCells; ++x) {
            const std::uint32_t a = y * (kCells + 1) + x, b = a + 1, c = a + kCells + 1, d = c + 1;
            grid.indices.insert(grid.indices.end(), {a, b, d, a, d, c, a, d, b, a, c, d});  // both sides
        }
    }
    const std::uint32_t upload = context->startMeshUpload(grid);
    ASSERT_NE(upload, 0u);
    MeshUploadStep step;
    while (!(step = context->stepMeshUpload(upload, grid)).finished) {
        EXPECT_EQ(step.handle, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(step.handle, 0u);
    ASSERT_NE(context->startMeshUpload(grid), 0u);  // left waiting

    RenderFrame frame;
    glm::mat4 projection = glm::perspective(1.0f, 160.0f / 120.0f, 0.1f, 100.0f);
    projection[1][1] = -projection[1][1];  // y down the screen, as the editor's camera
    frame.viewProjection = projection * glm::lookAt(glm::vec3(0, 0, 6), glm::vec3(0), glm::vec3(0, 1, 0));
    frame.cameraPosition = {0, 0, 6};
    DrawItem item;
    item.mesh = step.handle;
    item.boundsRadius = kSize;
    item.color = {0.9f, 0.6f, 0.1f, 1.0f};
    item.emissive = 1.0f;  // unlit: the colour itself
    item.lodEnabled = false;
    frame.drawItems = {item};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame));
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const Rgb orange = expectedColour(*context, {0.9f, 0.6f, 0.1f});
    for (float fy = -0.45f; fy <= 0.46f; fy += 0.15f) {
        for (float fx = -0.45f; fx <= 0.46f; fx += 0.15f) {
            int x = 0, y = 0;
            ASSERT_TRUE(projectToPixel(frame.viewProjection, {fx * kSize, fy * kSize, 0.0f}, 160, 120, x, y));
            EXPECT_TRUE(near(shot.at(x, y), orange, 3)) << fx << "," << fy << ": " << describe(shot.at(x, y));
        }
    }
    for (const glm::vec3 outside : {glm::vec3(-2.4f, 0, 0), glm::vec3(2.4f, 0, 0), glm::vec3(0, 2.4f, 0),
                                    glm::vec3(0, -2.4f, 0)}) {
        int x = 0, y = 0;
        ASSERT_TRUE(projectToPixel(frame.viewProjection, outside, 160, 120, x, y));
        EXPECT_FALSE(near(shot.at(x, y), orange, 40)) << outside.x << "," << outside.y;
    }
}

TEST_F(GpuTest, EveryDrawPathRecordsWithoutValidationErrors) {
    auto context = startBackend(smallConfig(200, 150));
    ASSERT_TRUE(context);

    MeshData mesh;
    mesh.vertices.resize(3);
    mesh.vertices[1].position = {1, 0, 0};
    mesh.vertices[2].position = {0, 1, 0};
    mesh.vertices[2].joints = {1, 0, 0, 0};
    mesh.indices = {0, 1, 2};
    const std::uint32_t meshHandle = context->uploadMesh(mesh);
    const std::uint32_t goneHandle = context->uploadMesh(mesh);
    context->destroyMesh(goneHandle);
    TextureData tex;
    tex.width = 2;
    tex.height = 2;
    tex.pixels.assign(16, 200);
    const std::uint32_t texHandle = context->uploadTexture(tex);
    ASSERT_NE(meshHandle, 0u);
    ASSERT_NE(texHandle, 0u);

    RenderFrame frame;
    frame.viewProjection = glm::perspective(1.0f, 200.0f / 150.0f, 0.1f, 100.0f) *
                           glm::lookAt(glm::vec3(0, 2, 8), glm::vec3(0), glm::vec3(0, 1, 0));
    frame.cameraPosition = {0, 2, 8};
    frame.lights.push_back(FrameLight{{0, 1, 0}, 5.0f, {1, 0.5f, 0.2f}, 2.0f, {0, 0, 0}, 0.0f});  // zero direction
    frame.lights.push_back(FrameLight{{2, 1, 1}, 3.0f, {0.2f, 0.5f, 1}, 1.0f, {0, -1, 0}, 1.0f});
    for (int i = 0; i < 6; ++i) {
        DrawItem item;
        item.builtinShape = static_cast<std::uint32_t>(i % 2);  // boxes and cylinders in one look
        item.model = glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(i) - 2.5f, 0, 0));
        item.instanceable = i < 4;
        frame.drawItems.push_back(item);
    }
    DrawItem textured;
    textured.mesh = meshHandle;
    textured.texture = texHandle;
    textured.texture2 = texHandle;
    textured.texture3 = 77;  // names no texture: the default one is bound
    frame.drawItems.push_back(textured);
    DrawItem skinned = textured;
    skinned.bonePalette = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.2f, 0))};
    frame.drawItems.push_back(skinned);
    DrawItem stale;
    stale.mesh = goneHandle;  // destroyed: drawn as the built-in box
    frame.drawItems.push_back(stale);
    DrawItem unknown;
    unknown.mesh = 999;
    unknown.builtinShape = 2;
    frame.drawItems.push_back(unknown);
    DrawItem sky;
    sky.sky = true;
    sky.color = {0.3f, 0.4f, 0.9f, 1.0f};
    frame.drawItems.push_back(sky);

    struct Variant {
        const char* what;
        void (*apply)(RenderFrame&);
    };
    const Variant variants[] = {
        {"defaults", [](RenderFrame&) {}},
        {"no indirect draws", [](RenderFrame& f) { f.indirectDraws = false; }},
        {"no descriptor cache", [](RenderFrame& f) { f.descriptorCache = false; }},
        {"host-visible geometry", [](RenderFrame& f) { f.deviceLocalGeometry = false; }},
        {"no instancing, serial preparation", [](RenderFrame& f) {
             f.instancing = false;
             f.parallelPrepare = false;
         }},
        {"scaled rendering and a viewport", [](RenderFrame& f) {
             f.dynamicResolution = false;
             f.renderScale = 0.6f;
             f.viewport = {20, 10, 400, 100};
         }},
        {"no light clusters", [](RenderFrame& f) { f.clusteredLights = false; }},
        {"nothing to draw", [](RenderFrame& f) { f.drawItems.clear(); }},
    };
    for (const auto& v : variants) {
        RenderFrame copy = frame;
        v.apply(copy);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&copy)) << v.what;
        EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << v.what << ": " << ValidationMonitor::lastError();
        const auto& stats = context->lastDrawStats();
        if (std::string(v.what) == "defaults") {
            EXPECT_EQ(stats.indexedDraws, 2u) << "textured and skinned meshes";
            if (context->multiDrawIndirect()) {
                EXPECT_EQ(stats.indirectDraws, 1u) << "one group of six shapes";
            }
        }
        if (std::string(v.what) == "no indirect draws") {
            EXPECT_EQ(stats.indirectDraws, 0u);
        }
        if (std::string(v.what) == "nothing to draw") {
            EXPECT_EQ(stats.indexedDraws + stats.directDraws + stats.indirectDraws, 0u);
        }
    }
    // The software ray-tracing paths read the box list in the shader (GPU) or
    // get per-instance factors (CPU).
    struct RtCase {
        std::uint8_t mode;
        const char* message;
    };
    for (const RtCase c : {RtCase{3, "RT live: SOFTWARE GPU / HIGH"}, RtCase{4, "RT live: SOFTWARE CPU / HIGH"},
                           RtCase{1, "RT live: SOFTWARE GPU / HIGH"}}) {
        RayTracingSettings settings;
        settings.enabled = true;
        settings.mode = c.mode;
        std::string message;
        ASSERT_TRUE(context->applyRayTracingSettings(settings, message)) << message;
        EXPECT_EQ(message, c.message);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(context->drawFrame(&frame)) << c.message;
        EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << c.message << ": " << ValidationMonitor::lastError();
    }

    RenderFrame cachedBinds = frame;
    ASSERT_TRUE(context->drawFrame(&cachedBinds));
    const std::uint32_t withCache = context->lastDrawStats().descriptorBinds;
    cachedBinds.descriptorCache = false;
    ASSERT_TRUE(context->drawFrame(&cachedBinds));
    EXPECT_LT(withCache, context->lastDrawStats().descriptorBinds);
}

// A frame whose swapchain image was taken before the frame was built draws
// into that image; one taken and then let go of undrawn (the swapchain
// rebuilt, the backend ended) leaves the next image free to take, and nothing
// behind (validation).
TEST_F(GpuTest, AnImageTakenAheadOfItsFrameIsDrawnIntoOrLetGo) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    RenderFrame boxFrame;
    DrawItem box;
    box.model = glm::scale(glm::mat4(1.0f), glm::vec3(1.2f));
    box.color = {0.2f, 0.7f, 0.1f, 1.0f};
    box.emissive = 1.0f;
    boxFrame.drawItems.push_back(box);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(context->beginFrame());
        // Taken once: a second ask before the draw keeps the same image.
        ASSERT_TRUE(context->beginFrame());
        ASSERT_TRUE(context->drawFrame(&boxFrame));
    }
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    const Rgb green = expectedColour(*context, {0.2f, 0.7f, 0.1f});
    EXPECT_TRUE(near(shot.at(80, 60), green, 3)) << describe(shot.at(80, 60)) << " vs " << describe(green);

    // Let go of by a rebuild (a setting changed while the frame is built).
    std::string message;
    for (const bool vsync : {true, false}) {
        ASSERT_TRUE(context->beginFrame());
        ASSERT_TRUE(context->setVSync(vsync, message)) << message;
        ASSERT_TRUE(context->drawFrame(&boxFrame));
        ASSERT_TRUE(context->beginFrame());
        ASSERT_TRUE(context->drawFrame(&boxFrame));
    }
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    EXPECT_TRUE(near(shot.at(80, 60), green, 3)) << describe(shot.at(80, 60)) << " vs " << describe(green);

    // Let go of by the backend's end.
    ASSERT_TRUE(context->beginFrame());
    context->shutdown();
}

TEST_F(GpuTest, ResizeRebuildsTheSwapchain) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->drawFrame(nullptr));
    SDL_SetWindowSize(context->window(), 240, 180);
    RenderFrame frame;
    // The X server applies the size when it gets to it, which on a loaded
    // machine can take seconds; the limit only ends a run that never sees it.
    for (int i = 0; i < 2000 && context->swapchainExtent().width != 240; ++i) {
        SDL_PumpEvents();
        ASSERT_TRUE(context->drawFrame(&frame));
        SDL_Delay(5);
    }
    EXPECT_EQ(context->swapchainExtent().width, 240u);
    EXPECT_EQ(context->swapchainExtent().height, 180u);
    ASSERT_TRUE(context->drawFrame(&frame));

    std::string message;
    ASSERT_TRUE(context->setDisplayMode(100, 100, false, message)) << message;
    EXPECT_EQ(message, "Windowed 640x480");
    EXPECT_EQ(context->swapchainExtent().width, 640u);
    ASSERT_TRUE(context->drawFrame(&frame));
}

// A window smaller than the 64-pixel floor of scaled rendering renders at its
// own size: the render area never leaves the window-sized targets.
TEST_F(GpuTest, ScaledRenderingInAWindowUnderSixtyFourPixels) {
    auto context = startBackend(smallConfig(48, 40));
    ASSERT_TRUE(context);
    RenderFrame frame;
    frame.dynamicResolution = false;
    frame.renderScale = 0.6f;
    frame.drawItems.push_back(DrawItem{});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_EQ(ValidationMonitor::errorCount(), 0u) << ValidationMonitor::lastError();
}

TEST_F(GpuTest, StandaloneLoopSmokeAndBenchmark) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    const std::uint32_t slotBefore = context->frameSlot();
    EXPECT_EQ(context->runStandalone(true, 0.0), 0);
    EXPECT_EQ(context->frameSlot(), slotBefore) << "four frames flip the slot back";

    testing::internal::CaptureStdout();
    const int result = context->runStandalone(false, 1.2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_THAT(out, HasSubstr("[Benchmark] interval_fps="));
    EXPECT_THAT(out, HasSubstr("[Benchmark] frames="));
    EXPECT_THAT(out, HasSubstr(" avg_fps="));
    EXPECT_THAT(out, HasSubstr(" min_1s_fps="));
    EXPECT_THAT(out, HasSubstr(" present="));
}

TEST_F(GpuTest, SmokeProgramRunsItsFrames) {
    const std::string program = halvek::test::binaryDir() + "/bin/halvek-render-smoke";
    const CommandResult smoke = runCommand("'" + program + "' --smoke --size 160 120", true);
    EXPECT_EQ(smoke.exitCode, 0) << smoke.output;
    EXPECT_THAT(smoke.output, HasSubstr("[Renderer] Swapchain: 160x120"));
    const CommandResult usage = runCommand("'" + program + "' --bogus", true);
    EXPECT_NE(usage.exitCode, 0);
}

TEST_F(GpuTest, DamagedShaderBesideTheProgramFailsStartUp) {
    TempDir dir;
    const std::filesystem::path app = dir.path() / "app";
    std::filesystem::create_directories(app / "shaders");
    const std::filesystem::path program = app / "halvek-render-smoke";
    std::filesystem::copy_file(halvek::test::binaryDir() + "/bin/halvek-render-smoke", program);
    const std::filesystem::path damaged = app / "shaders" / "bootstrap_triangle.vert.spv";
    writeFile(damaged, "123456");
    std::string command = "'";
    command += program.string();
    command += "' --smoke --size 160 120";
    const CommandResult result = runCommand(command, true);
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Invalid SPIR-V size: " + damaged.string() + "\n"));
    EXPECT_EQ(result.output.find("[Renderer] Vulkan GPU:"), std::string::npos);
}

// A rebuild that fails (here: a shader file damaged while the program runs)
// leaves no swapchain; the next frames fail instead of acquiring from nothing,
// and a later good rebuild brings the window back. The test runs itself again
// from a copy with its own "shaders" folder, so the damage stays private.
TEST_F(GpuTest, FailedSwapchainRebuildFailsFramesUntilRebuilt) {
    const char* shaderFolder = std::getenv("HALVEK_TEST_PRIVATE_SHADERS");
    if (shaderFolder == nullptr) {
        TempDir dir;
        const std::filesystem::path app = dir.path() / "app";
        std::filesystem::create_directories(app / "shaders");
        for (const auto& entry : std::filesystem::directory_iterator(halvek::test::binaryDir() + "/bin/shaders")) {
            if (entry.path().extension() == ".spv") {
                std::filesystem::copy_file(entry.path(), app / "shaders" / entry.path().filename());
            }
        }
        const std::filesystem::path program = app / "render_vulkan_gpu_test";
        std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
        const CommandResult child = runCommand("HALVEK_TEST_PRIVATE_SHADERS='" + (app / "shaders").string() + "' '" +
                                                   program.string() +
                                                   "' --gtest_filter=GpuTest.FailedSwapchainRebuildFailsFramesUntilRebuilt",
                                               true);
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_THAT(child.output, HasSubstr("[  PASSED  ] 1 test"));
        return;
    }

    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->drawFrame(nullptr));
    const std::filesystem::path shader = std::filesystem::path(shaderFolder) / "bootstrap_triangle.vert.spv";
    const std::string good = readFile(shader);
    writeFile(shader, "123456");

    std::string message;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(context->setVSync(true, message));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "VSync change failed and swapchain restore failed");
    EXPECT_THAT(err, HasSubstr("Invalid SPIR-V size: " + shader.string()));
    EXPECT_FALSE(context->drawFrame(nullptr));
    EXPECT_FALSE(context->drawFrame(nullptr));
    EXPECT_EQ(context->runStandalone(true, 0.0), 3);

    writeFile(shader, good);
    ASSERT_TRUE(context->setVSync(true, message)) << message;
    EXPECT_TRUE(context->drawFrame(nullptr));
    EXPECT_EQ(context->runStandalone(true, 0.0), 0);
}

} // namespace
} // namespace halvek::test
