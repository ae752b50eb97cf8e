// Ray tracing on the real driver: the probe and the path choice on this GPU,
// the live settings change, and the software paths' shadows on screen.
#include "tests/render/vulkan/GpuFixture.h"

#include <glm/gtc/matrix_transform.hpp>

namespace halvek::test {
namespace {

using testing::HasSubstr;

RayTracingSettings rtSettings(std::uint8_t mode, std::uint8_t quality = 2) {
    RayTracingSettings settings;
    settings.enabled = true;
    settings.mode = mode;
    settings.quality = quality;
    return settings;
}

TEST_F(GpuTest, RayTracingProbeAndPathChoiceOnThisGpu) {
    RenderBackendConfig config = smallConfig();
    config.rayTracing = rtSettings(1);
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    const RayTracingCapabilities& caps = context->rayTracingCapabilities();
    EXPECT_TRUE(caps.softwareCpu);
    EXPECT_FALSE(caps.gpuName.empty());
    if (caps.hardwareAvailable()) GTEST_SKIP() << "hardware ray queries present: " << caps.hardwareStatus;

    // Without ray queries (lavapipe) AUTO takes the software GPU path.
    ASSERT_TRUE(caps.softwareGpu);
    EXPECT_EQ(caps.hardwareStatus, "GPU/driver does not expose Vulkan KHR hardware ray tracing");
    EXPECT_TRUE(context->rayTracingStatus().active);
    EXPECT_EQ(context->rayTracingStatus().resolvedPath, 3);
    EXPECT_EQ(context->rayTracingStatus().text, "auto -> software GPU");

    struct Case {
        RayTracingSettings settings;
        bool accepted;
        std::string message;
        bool active;
        std::uint8_t path;
        std::string text;
    };
    RayTracingSettings disabled = rtSettings(3);
    disabled.enabled = false;
    const Case cases[] = {
        {rtSettings(4, 0), true, "RT live: SOFTWARE CPU / LOW", true, 4, "CPU ray/AABB traversal"},
        {rtSettings(3, 3), true, "RT live: SOFTWARE GPU / ULTRA", true, 3, "Vulkan shader traversal"},
        // A hardware request finds no hardware: inactive with the probe's explanation.
        {rtSettings(2), true, "RT live: OFF / HIGH", false, 0,
         "GPU/driver does not expose Vulkan KHR hardware ray tracing"},
        {disabled, true, "RT live: OFF / HIGH", false, 0, "disabled"},
        {rtSettings(1, 1), true, "RT live: SOFTWARE GPU / MEDIUM", true, 3, "auto -> software GPU"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(context->applyRayTracingSettings(c.settings, message), c.accepted) << c.message;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(context->rayTracingStatus().active, c.active) << c.message;
        EXPECT_EQ(context->rayTracingStatus().resolvedPath, c.path) << c.message;
        EXPECT_EQ(context->rayTracingStatus().text, c.text) << c.message;
        EXPECT_EQ(context->rayTracingStatus().requestedMode, c.settings.mode) << c.message;
    }
    // Hardware ray tracing asked at start-up cannot start here: the backend
    // comes up with ray tracing inactive and the probe's explanation.
    RenderBackendConfig hardware = smallConfig();
    hardware.rayTracing = rtSettings(2);
    context.reset();
    context = startBackend(hardware);
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->rayTracingStatus().active);
    EXPECT_EQ(context->rayTracingStatus().text, "GPU/driver does not expose Vulkan KHR hardware ray tracing");
    ASSERT_TRUE(context->drawFrame(nullptr));
}

// A lit floor with a blocker straight above it, out of the camera's view,
// under a sun shining straight down.
RenderFrame shadowScene(float aspect) {
    RenderFrame frame;
    frame.cameraPosition = {0.0f, 3.0f, -4.0f};
    glm::mat4 projection = glm::perspective(glm::radians(60.0f), aspect, 0.1f, 100.0f);
    projection[1][1] *= -1.0f;  // Vulkan's clip space points y down
    frame.viewProjection =
        projection * glm::lookAt(frame.cameraPosition, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    frame.lightDirection = {0.0f, -1.0f, 0.0f};
    frame.occlusionCulling = false;
    frame.staticCache = false;
    DrawItem floor;
    floor.model = glm::scale(glm::mat4(1.0f), glm::vec3(6.0f, 0.2f, 6.0f));
    floor.color = {0.8f, 0.8f, 0.8f, 1.0f};
    floor.roughness = 1.0f;
    frame.drawItems.push_back(floor);
    DrawItem blocker = floor;
    blocker.model = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 6.0f, 0.0f)) *
                    glm::scale(glm::mat4(1.0f), glm::vec3(8.0f, 0.5f, 8.0f));
    frame.drawItems.push_back(blocker);
    return frame;
}

TEST_F(GpuTest, SoftwarePathsShadeTheFloorUnderABlocker) {
    auto context = startBackend(smallConfig());
    ASSERT_TRUE(context);
    const auto floorPixel = [&](std::uint8_t mode, bool enabled) {
        RayTracingSettings settings = rtSettings(mode);
        settings.enabled = enabled;
        settings.reflections = false;
        settings.ambientOcclusion = false;
        std::string message;
        EXPECT_TRUE(context->applyRayTracingSettings(settings, message)) << message;
        const RenderFrame frame = shadowScene(160.0f / 120.0f);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(context->drawFrame(&frame));
        Screenshot shot;
        std::string error;
        EXPECT_TRUE(captureWindow(*context, shot, error)) << error;
        return shot.pixels.empty() ? Rgb{} : shot.at(80, 80);
    };
    const Rgb lit = floorPixel(3, false);
    const Rgb gpu = floorPixel(3, true);
    const Rgb cpu = floorPixel(4, true);
    EXPECT_GT(lit.r, 60) << describe(lit);
    EXPECT_LT(gpu.r + 30, lit.r) << describe(gpu) << " vs " << describe(lit);
    EXPECT_LT(cpu.r + 30, lit.r) << describe(cpu) << " vs " << describe(lit);
    // Both software paths give the floor the same shadow factor.
    EXPECT_TRUE(near(gpu, cpu, 6)) << describe(gpu) << " vs " << describe(cpu);
}

} // namespace
} // namespace halvek::test
