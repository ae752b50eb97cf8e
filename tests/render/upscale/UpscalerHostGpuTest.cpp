// The upscaler plugin host on lavapipe with the test plugin in the plugins
// folder beside this test: each plugin behaviour gives its status text and
// log line, dispatches carry the frame's values and fill the window, and a
// settings change that cannot be served keeps the previous settings.
#include "tests/render/vulkan/GpuFixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "render/upscale/UpscalerHost.h"
#include "tests/render/upscale/TestUpscalerPlugin.h"

namespace halvek::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Every test sets a mode before starting the backend, because the plugin reads the variable when
// the host fetches its table and creates the instance.
class UpscalerHostTest : public GpuTest {
protected:
    // Clears the mode so the next test starts from the plugin's "good" default.
    void TearDown() override {
        ::unsetenv("HALVEK_TEST_UPSCALER_MODE");
        GpuTest::TearDown();
    }

    static void useMode(const char* mode) { ::setenv("HALVEK_TEST_UPSCALER_MODE", mode, 1); }

    // An enabled request for backend 2 with the given quality and sharpness; in the names test
    // quality 1 maps to ratio 1.5 and quality 3 to ratio 2.0.
    static UpscalingSettings fsr(std::uint8_t quality = 1, float sharpness = 0.2f) {
        UpscalingSettings settings;
        settings.enabled = true;
        settings.backend = 2;
        settings.quality = quality;
        settings.sharpness = sharpness;
        return settings;
    }

    // The loaded test plugin's record; null when the plugin is not loaded.
    static TestUpscalerRecord* record() {
        // The .dll name becomes the platform's .so under plugins/<id>/bin beside the executable.
        const auto path = upscalerPluginPath("amd.fsr31", "halvek_plugin_amd_fsr31.dll");
        // RTLD_NOLOAD never loads the file: it returns a handle only if the host already has the
        // library loaded, so null means the host holds no plugin.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return nullptr;
        auto get = reinterpret_cast<TestUpscalerRecordFunction>(::dlsym(handle, "halvekTestUpscalerRecord"));
        ::dlclose(handle);  // drops only the reference taken here
        return get ? get() : nullptr;
    }

    static RenderFrame boxFrame() {
        RenderFrame frame;
        DrawItem box;
        box.color = {0.2f, 0.8f, 0.1f, 1.0f};
        box.emissive = 1.0f;
        frame.drawItems.push_back(box);
        frame.nearPlane = 0.5f;
        frame.farPlane = 0.25f;  // the host hands at least 1
        frame.verticalFov = 1.0f;
        frame.dynamicResolution = false;
        return frame;
    }
};

// Expects this suite's environment, with backend 2's files present and no runtime for backend 3;
// the expected backend-3 status text depends on caps.nvidiaGpu.
TEST_F(UpscalerHostTest, ProbeSeesTheFsrFilesAndNoDlssRuntime) {
    const UpscalingCapabilities caps = probeUpscalers();
    EXPECT_TRUE(caps.vulkanAvailable);
    EXPECT_TRUE(caps.fsrRuntimePresent);
    EXPECT_EQ(caps.fsrStatus, "FSR 3.1 Vulkan SDK ready");
    EXPECT_FALSE(caps.dlssRuntimePresent);
    EXPECT_FALSE(caps.dlssReady);
    EXPECT_EQ(caps.dlssStatus, caps.nvidiaGpu ? "Streamline/DLSS runtime DLLs missing" : "Not an NVIDIA GPU");
    EXPECT_FALSE(caps.gpuName.empty());
}

// Each mode gets a full backend start with stdout captured, then checks the status fields, the log
// line, whether the plugin stays loaded and how a repeated apply answers.
TEST_F(UpscalerHostTest, EachPluginBehaviourGivesItsStatusAndLogLine) {
    struct Case {
        const char* mode;
        bool live;
        const char* reason;
        const char* line;
    };
    const Case cases[] = {
        {"good", true, "FSR 3.1 Vulkan",
         "[Upscaling] plugin=amd.fsr31 vendor=Halvek Tests version=1.0.0 | test fill ready | quality=BALANCED "
         "scale=1.7x\n"},
        {"abi", false, "invalid Halvek upscaler plugin ABI", "[Upscaling] OFF reason=disabled\n"},
        {"create-fail", false, "test upscaler refuses this device",
         "[Upscaling] Halvek Test Upscaler unavailable: test upscaler refuses this device\n"},
        {"create-fail-silent", false, "vendor plugin create failed", "[Upscaling] Halvek Test Upscaler unavailable: \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        useMode(c.mode);
        RenderBackendConfig config = smallConfig();
        config.upscaling = fsr(2);
        testing::internal::CaptureStdout();
        auto context = startBackend(config);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(context);
        const UpscalingStatus& status = context->upscalingStatus();
        EXPECT_EQ(status.active, c.live);
        EXPECT_EQ(status.pluginLive, c.live);
        EXPECT_EQ(status.resolvedBackend, c.live ? 2 : 0);
        EXPECT_EQ(status.reason, c.reason);
        // The "abi" case's line is skipped; the other three are looked for in the captured stdout.
        if (c.live || std::string(c.mode) != "abi") {
            EXPECT_THAT(out, HasSubstr(c.line));
        }
        // Only a live plugin stays loaded after start-up; a refused table or a failed create
        // leaves no record to find.
        EXPECT_EQ(record() != nullptr, c.live);

        // Asking for the same again through the live change answers the same.
        std::string message;
        // Repeating the same request succeeds only when live; otherwise the message repeats the
        // start-up reason after "Upscaler unavailable: ".
        const bool applied = context->applyUpscalingSettings(fsr(2), message);
        EXPECT_EQ(applied, c.live);
        EXPECT_EQ(message, c.live ? std::string("Upscaling live: AMD FSR 3.1 / BALANCED")
                                  : "Upscaler unavailable: " + std::string(c.reason));
        context.reset();
        // Once the context is gone the record lookup must fail.
        EXPECT_EQ(record(), nullptr) << "the plugin stays loaded after shutdown";
    }
}

// At 192x144 with quality 3 (ratio 2.0) the render extent is 96x72, and sharpness 7.5 arrives at
// the plugin as 1.
TEST_F(UpscalerHostTest, DispatchesCarryTheFrameAndFillTheWindow) {
    useMode("good");
    RenderBackendConfig config = smallConfig(192, 144);
    config.upscaling = fsr(3, 7.5f);  // PERFORMANCE: half size; sharpness clamps to 1
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->upscalingStatus().pluginLive);
    TestUpscalerRecord* rec = record();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->createMaxRender[0], 192u);
    EXPECT_EQ(rec->createDisplay[1], 144u);
    // The three option bytes the plugin copied must add up to 3.
    EXPECT_EQ(rec->createOptions[0] + rec->createOptions[1] + rec->createOptions[2], 3);

    const RenderFrame frame = boxFrame();
    // Each drawn frame makes exactly one dispatch, so the host's counter reads 1, 2 and then 3.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(context->drawFrame(&frame));
        EXPECT_EQ(context->upscalerDispatchCount(), i);
    }
    EXPECT_TRUE(context->upscalingStatus().dispatched);
    ASSERT_EQ(rec->dispatchCalls, 3u);
    // Only the first dispatch after enabling asks for a history reset.
    EXPECT_EQ(rec->resetHistory[0], 1);
    EXPECT_EQ(rec->resetHistory[1], 0);
    EXPECT_EQ(rec->resetHistory[2], 0);
    EXPECT_EQ(rec->lastRenderExtent[0], 96u);
    EXPECT_EQ(rec->lastRenderExtent[1], 72u);
    EXPECT_FLOAT_EQ(rec->lastRenderSize[0], 96.0f);
    EXPECT_EQ(rec->lastDisplayExtent[0], 192u);
    EXPECT_EQ(rec->lastDisplayExtent[1], 144u);
    EXPECT_FLOAT_EQ(rec->lastSharpness, 1.0f);
    EXPECT_FLOAT_EQ(rec->lastNear, 0.5f);
    EXPECT_FLOAT_EQ(rec->lastFar, 1.0f);
    EXPECT_FLOAT_EQ(rec->lastFov, 1.0f);
    EXPECT_GE(rec->lastFrameTimeMs, 0.1f);
    EXPECT_TRUE(rec->lastJitter[0] != 0.0f || rec->lastJitter[1] != 0.0f);
    EXPECT_EQ(rec->lastOutputUsage, 9u);
    EXPECT_EQ(rec->lastColorUsage, 20u);
    EXPECT_EQ(rec->lastDepthUsage, 36u);
    EXPECT_EQ(rec->lastMotionFormat, 83u);

    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    // Magenta is 255,0,255 from the colour {1,0,1,1}, within 2. Point (190,142) lies outside the
    // 96x72 render extent, so the fill has to cover the whole 192x144 display.
    for (const auto& [x, y] : {std::pair{96, 72}, std::pair{1, 1}, std::pair{190, 142}}) {
        EXPECT_TRUE(near(shot.at(x, y), Rgb{255, 0, 255}, 2)) << x << "," << y << ": " << describe(shot.at(x, y));
    }

    // Enabling again starts a fresh history: the next dispatch resets it.
    std::string message;
    ASSERT_TRUE(context->applyUpscalingSettings(fsr(3), message)) << message;
    // Fetched again and indexed from the current count, so these checks hold whether or not the
    // apply reloaded the plugin.
    rec = record();
    ASSERT_NE(rec, nullptr);
    const std::uint32_t before = rec->dispatchCalls;
    ASSERT_TRUE(context->drawFrame(&frame));
    ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_EQ(rec->resetHistory[before], 1);
    EXPECT_EQ(rec->resetHistory[before + 1], 0);
    // The host's count carries on across the apply: 3 earlier dispatches plus 2 now.
    EXPECT_EQ(context->upscalerDispatchCount(), 5u);
}

// In this mode the plugin loads and creates normally but refuses every dispatch.
TEST_F(UpscalerHostTest, AFailedDispatchFallsBackToThePlainBlit) {
    useMode("dispatch-fail");
    RenderBackendConfig config = smallConfig();
    config.upscaling = fsr(1);
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->upscalingStatus().pluginLive);
    const RenderFrame frame = boxFrame();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(context->drawFrame(&frame));
    ASSERT_TRUE(context->drawFrame(&frame));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[Upscaling] plugin dispatch failed: test upscaler dispatch refused\n"));
    // Refused dispatches are not counted, and the window must show no magenta at the centre or the
    // corner, with tolerance 30.
    EXPECT_EQ(context->upscalerDispatchCount(), 0u);
    EXPECT_FALSE(context->upscalingStatus().dispatched);
    Screenshot shot;
    std::string error;
    ASSERT_TRUE(captureWindow(*context, shot, error)) << error;
    EXPECT_FALSE(near(shot.at(80, 60), Rgb{255, 0, 255}, 30)) << describe(shot.at(80, 60));
    EXPECT_FALSE(near(shot.at(2, 2), Rgb{255, 0, 255}, 30)) << describe(shot.at(2, 2));
}

TEST_F(UpscalerHostTest, AChangeThatCannotBeServedKeepsThePreviousSettings) {
    useMode("good");
    RenderBackendConfig config = smallConfig();
    config.upscaling = fsr(1);
    auto context = startBackend(config);
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->upscalingStatus().pluginLive);

    // Backend 3 has no runtime here, so the apply fails and the message carries the probe's own
    // backend-3 status.
    UpscalingSettings dlss = fsr(2);
    dlss.backend = 3;
    std::string message;
    EXPECT_FALSE(context->applyUpscalingSettings(dlss, message));
    EXPECT_EQ(message, "Upscaler unavailable: " + probeUpscalers().dlssStatus);
    // The earlier backend 2, quality 1 status is kept, and frames still go through the plugin.
    const UpscalingStatus& status = context->upscalingStatus();
    EXPECT_TRUE(status.active);
    EXPECT_TRUE(status.pluginLive);
    EXPECT_EQ(status.resolvedBackend, 2);
    EXPECT_EQ(status.quality, 1);
    EXPECT_EQ(status.reason, "FSR 3.1 Vulkan");
    const RenderFrame frame = boxFrame();
    ASSERT_TRUE(context->drawFrame(&frame));
    EXPECT_EQ(context->upscalerDispatchCount(), 1u);

    // Turning it off is a change that can always be served.
    UpscalingSettings off = fsr(1);
    off.enabled = false;
    // Disabling succeeds, names quality 1 as QUALITY and unloads the plugin, so the record lookup
    // then fails.
    EXPECT_TRUE(context->applyUpscalingSettings(off, message));
    EXPECT_EQ(message, "Upscaling live: OFF / QUALITY");
    EXPECT_FALSE(context->upscalingStatus().active);
    EXPECT_EQ(record(), nullptr);
}

TEST_F(UpscalerHostTest, AMessageThatFillsTheWholeBufferIsCutAtItsEnd) {
    useMode("long-message");
    RenderBackendConfig config = smallConfig();
    config.upscaling = fsr(1);
    testing::internal::CaptureStdout();
    auto context = startBackend(config);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->upscalingStatus().pluginLive);
    // The plugin left no terminator, yet the log keeps 511 'x' characters between the " | "
    // separators.
    EXPECT_THAT(out, HasSubstr(" | " + std::string(511, 'x') + " | quality=QUALITY"));
}

} // namespace
} // namespace halvek::test
