// What the test upscaler plugin records about the host's calls, read by the
// tests through the plugin's second export. The behaviour is chosen by the
// environment variable HALVEK_TEST_UPSCALER_MODE when the table is fetched:
// "good" (default), "abi" (reports ABI 0x10001), "create-fail" (with a
// message), "create-fail-silent" (empty message), "dispatch-fail",
// "long-message" (create succeeds and fills the whole message buffer).
#pragma once

#include <cstdint>

struct TestUpscalerRecord {
    std::uint32_t createCalls;
    std::uint32_t destroyCalls;
    std::uint32_t dispatchCalls;
    std::uint32_t createMaxRender[2];
    std::uint32_t createDisplay[2];
    std::uint8_t createOptions[3];
    std::uint32_t lastRenderExtent[2];
    float lastRenderSize[2];
    std::uint32_t lastDisplayExtent[2];
    float lastJitter[2];
    float lastSharpness;
    float lastFrameTimeMs;
    float lastNear;
    float lastFar;
    float lastFov;
    std::uint8_t resetHistory[64];  // per dispatch, the first 64
    std::uint32_t lastOutputUsage;
    std::uint32_t lastColorUsage;
    std::uint32_t lastDepthUsage;
    std::uint32_t lastMotionFormat;
};

extern "C" {
typedef TestUpscalerRecord* (*TestUpscalerRecordFunction)(void);
}

// The colour the good plugin writes (linear, in the output image's own units).
inline constexpr float kTestUpscalerColour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
