// Start-up configuration handed to IRenderBackend::initialize.
#pragma once

#include <cstdint>
#include <string>

#include "render/api/RenderSettings.h"

namespace halvek {

struct RenderBackendConfig {
    std::string title = "Halvek Engine";
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool vsync = false;
    bool fullscreen = false;
    std::uint32_t frameRateLimit = 250;  // 0 = no limit
    std::uint64_t workerThreads = 0;     // 0 = the job system's automatic count
    MultiGpuMode multiGpuMode = MultiGpuMode::Auto;
    float primaryShare = 0.5f;
    std::int32_t forcedGpuIndex = -1;
    bool hidden = false;
    bool gpuWorker = false;
    float mouseSensitivity = 1.0f;
    bool invertMouseY = false;
    bool multiplayer = false;      // game loop: arena match instead of a mission
    bool startInMainMenu = false;  // game loop: main menu shown at start
    RayTracingSettings rayTracing;
    UpscalingSettings upscaling;
};

} // namespace halvek
