// Upscaler names, ratios, backend choice, render resolution and the plugin
// interface used through its function table.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "render/upscale/UpscalerAbi.h"
#include "render/upscale/UpscalerChoice.h"
#include "render/upscale/UpscalerHost.h"

namespace halvek {
namespace {

// Quality 7 lies outside 0..4 and falls back to QUALITY with ratio 1.5; backend 4 is past the
// known ones and reads OFF.
TEST(UpscalerNames, RatiosAndNamesPerQualityAndBackend) {
    struct Case { std::uint8_t quality; float ratio; const char* name; };
    const Case cases[] = {{0, 1.0f, "NATIVE AA"}, {1, 1.5f, "QUALITY"}, {2, 1.7f, "BALANCED"},
                          {3, 2.0f, "PERFORMANCE"}, {4, 3.0f, "ULTRA PERFORMANCE"}, {7, 1.5f, "QUALITY"}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(upscaleRatioForQuality(c.quality), c.ratio);
        EXPECT_STREQ(upscalerQualityName(c.quality), c.name);
    }
    const char* backends[] = {"OFF", "AUTO", "AMD FSR 3.1", "NVIDIA DLSS", "OFF"};
    for (std::uint8_t b = 0; b < 5; ++b) EXPECT_STREQ(upscalerName(b), backends[b]);
}

// Three probe results: backend 2 ready but backend 3 missing, neither ready, and both ready.
TEST(UpscalerChoice, ResolvesAgainstTheProbe) {
    UpscalingCapabilities nvidiaFsrOnly;
    nvidiaFsrOnly.vulkanAvailable = true;
    nvidiaFsrOnly.nvidiaGpu = true;
    nvidiaFsrOnly.fsrRuntimePresent = true;
    nvidiaFsrOnly.fsrStatus = "FSR 3.1 Vulkan SDK ready";
    nvidiaFsrOnly.dlssStatus = "Streamline/DLSS runtime DLLs missing";
    UpscalingCapabilities amd;
    amd.vulkanAvailable = true;
    amd.fsrStatus = "FSR 3.1 runtime DLL missing";
    amd.dlssStatus = "Not an NVIDIA GPU";
    UpscalingCapabilities dlss = nvidiaFsrOnly;
    dlss.dlssRuntimePresent = true;
    dlss.dlssReady = true;

    struct Case { bool enabled; std::uint8_t backend; const UpscalingCapabilities* caps; bool active; std::uint8_t resolved; const char* text; };
    // Auto (1) picks 3 when it is ready and 2 otherwise. A disabled request or backend 0 reads
    // "disabled", and the unknown backend 8 gives an empty reason.
    const Case cases[] = {
        {true, 1, &nvidiaFsrOnly, true, 2, "auto -> FSR 3.1"},
        {true, 1, &dlss, true, 3, "auto -> DLSS"},
        {true, 1, &amd, false, 0, "no temporal upscaler available"},
        {true, 2, &nvidiaFsrOnly, true, 2, "FSR 3.1 Vulkan"},
        {true, 2, &amd, false, 0, "FSR 3.1 runtime DLL missing"},
        {true, 3, &amd, false, 0, "Not an NVIDIA GPU"},
        {true, 3, &dlss, true, 3, "NVIDIA + Streamline detected"},
        {false, 3, &dlss, false, 0, "disabled"},
        {true, 0, &dlss, false, 0, "disabled"},
        {true, 8, &dlss, false, 0, ""},
    };
    for (const Case& c : cases) {
        UpscalingSettings s;
        s.enabled = c.enabled;
        s.backend = c.backend;
        s.quality = 3;
        const UpscalingStatus st = resolveUpscaler(s, *c.caps);
        EXPECT_EQ(st.active, c.active) << c.text;
        EXPECT_EQ(st.resolvedBackend, c.resolved) << c.text;
        EXPECT_EQ(st.requestedBackend, c.backend) << c.text;
        EXPECT_EQ(st.quality, 3) << c.text;
        // The ratio follows quality 3 (2.0) even when the status is inactive.
        EXPECT_FLOAT_EQ(st.upscaleRatio, 2.0f) << c.text;
        EXPECT_EQ(st.reason, c.text);
    }
}

TEST(UpscalerChoice, RenderScaleAndExtent) {
    UpscalingStatus status;
    status.upscaleRatio = 1.5f;
    EXPECT_FLOAT_EQ(upscaledRenderScale(0.9f, status), 0.9f);  // inactive: unchanged
    status.active = true;
    // When active the scale becomes the smaller of the request and 1/ratio, so 0.9 with ratio 1.5
    // turns into 0.667 while 0.5 stays 0.5.
    EXPECT_FLOAT_EQ(upscaledRenderScale(0.9f, status), 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(upscaledRenderScale(0.5f, status), 0.5f);
    status.upscaleRatio = 0.5f;  // ratios below 1 never enlarge
    EXPECT_FLOAT_EQ(upscaledRenderScale(0.9f, status), 0.9f);

    struct Case { std::uint32_t w, h; float scale; std::uint32_t ew, eh; };
    // 1920x1080 at one third gives 640x360. 100x80 at 0.5 would be 50x40, but both sides are
    // raised to 64. 1000 at 0.9995 gives 999, not 1000.
    const Case cases[] = {{1920, 1080, 0.5f, 960, 540}, {1920, 1080, 1.0f / 3.0f, 640, 360},
                          {100, 80, 0.5f, 64, 64}, {1000, 1000, 0.9995f, 999, 999}};
    for (const Case& c : cases) {
        const RenderExtent e = scaledRenderExtent(c.w, c.h, c.scale);
        EXPECT_EQ(e.width, c.ew);
        EXPECT_EQ(e.height, c.eh);
    }
}

// A minimal plugin behind the exported table, as a DLL would provide it.
extern "C" std::int32_t testCreate(const UpscalerCreateInfo* info, std::uint64_t* out, char* message,
                                   std::uint32_t capacity) {
    // Refuses a mismatched ABI with 1 before touching out or message.
    if (info->abiVersion != kUpscalerAbiVersion) return 1;
    *out = 42;
    // Echoes the display size so the test can see what create received: "1280x720".
    std::snprintf(message, capacity, "%ux%u", info->displayWidth, info->displayHeight);
    return 0;
}
extern "C" void testDestroy(std::uint64_t) {}
extern "C" std::int32_t testDispatch(std::uint64_t instance, const UpscalerDispatchDesc* desc, char* message,
                                     std::uint32_t capacity) {
    // Echoes the instance, the reset flag and the output usage; with 42, 1 and 9 the text is "42 1
    // 9", and flags is left out.
    std::snprintf(message, capacity, "%llu %u %u", static_cast<unsigned long long>(instance), desc->resetHistory,
                  desc->output.usage);
    return 0;
}

TEST(UpscalerAbi, HostAndPluginMeetThroughTheTable) {
    // Fields in declaration order: ABI version, a second member left value-initialised, id, name,
    // vendor, version string, then create, destroy and dispatch.
    static const UpscalerPluginV1 table = {kUpscalerAbiVersion, {}, "test.id", "Test", "Vendor", "1.0",
                                           &testCreate, &testDestroy, &testDispatch};
    const UpscalerPluginV1* plugin = &table;
    UpscalerCreateInfo info{};
    info.abiVersion = kUpscalerAbiVersion;
    info.displayWidth = 1280;
    info.displayHeight = 720;
    std::memset(info.options, 1, sizeof(info.options));
    // Uses the host's message capacity, and sizeof passes exactly that as capacity.
    char message[kUpscalerMessageCapacity] = {};
    std::uint64_t instance = 0;
    ASSERT_EQ(plugin->create(&info, &instance, message, sizeof(message)), 0);
    EXPECT_EQ(instance, 42u);
    EXPECT_STREQ(message, "1280x720");

    UpscalerDispatchDesc desc{};
    desc.resetHistory = 1;
    desc.flags = 1;
    desc.output.usage = 9;
    ASSERT_EQ(plugin->dispatch(instance, &desc, message, sizeof(message)), 0);
    EXPECT_STREQ(message, "42 1 9");
    plugin->destroy(instance);
}

TEST(UpscalerHostFiles, PluginsLiveOnlyInThePluginsFolderBesideTheExecutable) {
    // Only the .dll suffix is swapped for .so; a name without it passes through unchanged.
    EXPECT_EQ(platformPluginFileName("halvek_plugin_amd_fsr31.dll"), "halvek_plugin_amd_fsr31.so");
    EXPECT_EQ(platformPluginFileName("sl.interposer.dll"), "sl.interposer.so");
    EXPECT_EQ(platformPluginFileName("plain"), "plain");
    const std::filesystem::path exeDir = executableDirectory();
    ASSERT_FALSE(exeDir.empty());
    EXPECT_TRUE(std::filesystem::exists(exeDir / "render_upscale_test"));
    EXPECT_EQ(upscalerPluginPath("nvidia.dlss", "halvek_plugin_nvidia_dlss.dll"),
              exeDir / "plugins" / "nvidia.dlss" / "bin" / "halvek_plugin_nvidia_dlss.so");
    EXPECT_TRUE(existsBesideExecutable("render_upscale_test"));
    EXPECT_FALSE(existsBesideExecutable("plugins/amd.fsr31/bin/halvek_plugin_amd_fsr31.so"));
}

TEST(UpscalerHostFiles, LoadingRefusesMissingRelativeAndForeignFiles) {
    UpscalerModule module;
    EXPECT_EQ(module.load(""), UpscalerModule::LoadResult::Missing);
    // A bare or relative name would let the loader search other folders.
    EXPECT_EQ(module.load("libc.so.6"), UpscalerModule::LoadResult::Missing);
    EXPECT_EQ(module.load(executableDirectory() / "plugins" / "none.so"), UpscalerModule::LoadResult::Missing);
    // A shared object without the entry point is no plugin.
    EXPECT_EQ(module.load("/lib/x86_64-linux-gnu/libm.so.6"), UpscalerModule::LoadResult::InvalidAbi);
    // After failed loads the module holds neither a library nor a table.
    EXPECT_FALSE(module.loaded());
    EXPECT_EQ(module.table(), nullptr);
}

TEST(UpscalerHostFiles, PluginMessagesAreAlwaysTerminated) {
    char full[8];
    std::memset(full, 'x', sizeof(full));
    // An 8-byte buffer with no terminator yields its first 7 characters, and a null buffer yields
    // an empty string.
    EXPECT_EQ(pluginMessageText(full, sizeof(full)), "xxxxxxx");
    char shortText[8] = "ok";
    EXPECT_EQ(pluginMessageText(shortText, sizeof(shortText)), "ok");
    EXPECT_EQ(pluginMessageText(nullptr, 8), "");
}

} // namespace
} // namespace halvek
