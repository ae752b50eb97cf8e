// Start-up, its log lines, repeated initialise and shutdown, and the GPU
// index override, on the real driver with validation on.
#include "tests/render/vulkan/GpuFixture.h"

#include <cstdlib>

#include "render/vulkan/RenderHooks.h"

namespace halvek::test {
namespace {

using testing::HasSubstr;

// Both initialise calls run inside the same stdout and stderr capture, so the log lines checked
// below come from either start-up, and stderr is printed if the first start fails.
TEST_F(GpuTest, InitialiseTwiceShutDownTwiceAndStartAgain) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto context = std::make_unique<VulkanContext>();
    RenderBackendConfig first = smallConfig();
    first.multiGpuMode = MultiGpuMode::Off;  // one GPU: no device groups, no second-GPU worker
    const bool started = context->initialize(first);
    SDL_Window* window = context->window();
    RenderBackendConfig second = smallConfig(320, 240);
    second.frameRateLimit = 50;
    const bool again = context->initialize(second);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << err;
    EXPECT_TRUE(again);
    EXPECT_EQ(context->window(), window) << "a second initialise must not open a second window";
    // The width is still 160 rather than 320: a second initialise on a running context returns
    // true but applies neither its window nor its size.
    EXPECT_EQ(context->swapchainExtent().width, 160u);

    const std::string gpu = context->gpuName();
    EXPECT_FALSE(gpu.empty());
    // Box: 36 vertices are 12 triangles of 3 corners each.
    EXPECT_THAT(out, HasSubstr("[Renderer] Geometry kit: HOST_VISIBLE baseline + DEVICE_LOCAL optimized | box=36 "
                               "verts cylinder=240 verts\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Texture upload RGBA 1x1 mips=1 handle=1\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] 3D material pipeline ready (depth + lit primitives)\n"));
    EXPECT_THAT(out, HasSubstr("[Upscaling] OFF reason=disabled\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Vulkan GPU: " + gpu + "\n"));
    // Only the prefix is pinned, because the logical thread count after it differs from machine to
    // machine.
    EXPECT_THAT(out, HasSubstr("[Renderer] CPU workers: 1 / logical threads "));
    EXPECT_THAT(out, HasSubstr("[Renderer] Multi-GPU: Single GPU / no compatible linked Vulkan device group\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Swapchain: 160x120 images=" +
                               std::to_string(context->swapchainImageCount()) + "\n"));
    // The mode's name depends on the driver; only the "(throughput)" tag is pinned, while a vsync
    // start logs "FIFO (vsync)" instead.
    EXPECT_THAT(out, HasSubstr("[Renderer] Present mode: "));
    EXPECT_THAT(out, HasSubstr(" (throughput)\n"));
    // With no GPU index override, neither the forced-adapter log line nor the forced status
    // appears.
    EXPECT_EQ(out.find("Forced"), std::string::npos);
    EXPECT_EQ(context->activeGpuCount(), 1u);
    // Asking twice for the same handle gives the same id, and that id is not 0.
    EXPECT_EQ(context->textureId(1), context->textureId(1));
    EXPECT_NE(context->textureId(1), 0u);
    EXPECT_TRUE(context->drawIndirectFirstInstance());

    context->shutdown();
    // A second shutdown on an already shut-down context must do nothing and must not crash.
    context->shutdown();
    EXPECT_FALSE(context->initialized());
    EXPECT_EQ(context->window(), nullptr);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(context->initialize(smallConfig()));
    const std::string restart = testing::internal::GetCapturedStdout();
    // "handle=1" again: texture handles start over after a shutdown.
    EXPECT_THAT(restart, HasSubstr("[Renderer] Texture upload RGBA 1x1 mips=1 handle=1\n"));
    EXPECT_TRUE(context->drawFrame(nullptr));
}

TEST_F(GpuTest, EnvironmentGpuIndexFallsBackWithOneGpu) {
    // Index 1 is past the end on a one-GPU machine, so start-up is expected to warn on stderr and
    // pick automatically.
    setenv("HALVEK_VULKAN_GPU_INDEX", "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto context = std::make_unique<VulkanContext>();
    RenderBackendConfig config = smallConfig();
    config.vsync = true;
    const bool started = context->initialize(config);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The variable is unset before the ASSERT below, which returns early on failure and would
    // otherwise leave it set for later tests.
    unsetenv("HALVEK_VULKAN_GPU_INDEX");
    ASSERT_TRUE(started) << err;
    EXPECT_THAT(err, HasSubstr("[Renderer] HALVEK_VULKAN_GPU_INDEX is invalid or adapter cannot present; falling "
                               "back to auto selection\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Present mode: FIFO (vsync)\n"));
    EXPECT_EQ(context->presentMode(), VK_PRESENT_MODE_FIFO_KHR);

    std::string message;
    EXPECT_TRUE(context->setVSync(true, message));
    EXPECT_EQ(message, "VSync ON");
    EXPECT_TRUE(context->setVSync(false, message));
    // `rfind(prefix, 0) == 0` is a starts-with test; the present mode named after the prefix
    // depends on the driver.
    EXPECT_EQ(message.rfind("VSync OFF / present ", 0), 0u) << message;
    EXPECT_NE(context->presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_TRUE(context->drawFrame(nullptr));
}

// The probe runs without a context; its GPU name must later match the one the started context
// reports.
TEST_F(GpuTest, RayTracingProbeAndStartUpStatus) {
    const RayTracingCapabilities caps = probeHardwareRayTracing();
    EXPECT_FALSE(caps.gpuName.empty());
    EXPECT_TRUE(caps.softwareCpu);
    EXPECT_TRUE(caps.softwareGpu) << "every Vulkan GPU here has a compute queue";
    // Without hardware support, the status text is one of three reasons, depending on what the
    // driver lacks.
    if (caps.hardwareAvailable()) {
        EXPECT_EQ(caps.hardwareStatus, "Vulkan KHR acceleration structure + ray query available");
    } else {
        EXPECT_THAT(caps.hardwareStatus, testing::AnyOf("GPU/driver does not expose Vulkan KHR hardware ray tracing",
                                                        "Required hardware ray tracing feature bits are unavailable",
                                                        "bufferDeviceAddress is unavailable"));
    }

    RenderBackendConfig config = smallConfig();
    config.rayTracing.enabled = true;
    // Mode 3 is expected to resolve to path 3 with the shader traversal text whether or not
    // hardware ray tracing is available, since no branch is taken here.
    config.rayTracing.mode = 3;
    testing::internal::CaptureStdout();
    auto context = std::make_unique<VulkanContext>();
    const bool started = context->initialize(config);
    // The captured start-up output is discarded, only to keep it out of the test log.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    EXPECT_TRUE(context->rayTracingStatus().active);
    EXPECT_EQ(context->rayTracingStatus().resolvedPath, 3);
    EXPECT_EQ(context->rayTracingStatus().text, "Vulkan shader traversal");
    EXPECT_EQ(context->rayTracingCapabilities().gpuName, caps.gpuName);
    RenderFrame frame;
    frame.drawItems.resize(2);
    // Column 3 of a glm matrix is its translation, so the second item sits 2 units above the
    // first, and the frame draws two separated boxes.
    frame.drawItems[1].model[3] = glm::vec4(0.0f, 2.0f, 0.0f, 1.0f);
    ASSERT_TRUE(context->drawFrame(&frame));
}

} // namespace
} // namespace halvek::test
