// Ray-tracing and upscaling settings, the capabilities the backend probed and
// the status it resolved, plus the multi-GPU mode switch.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

// 0 = one GPU; 1 = Auto (second GPU engaged only over budget); 3 = always
// engaged. Every non-zero value allows a linked device group; other non-zero
// values than 1 and 3 give no explicit second-GPU worker.
enum class MultiGpuMode : std::uint8_t {
    Off = 0,
    Auto = 1,
    Always = 3,
};

struct RayTracingSettings {
    bool enabled = false;
    std::uint8_t mode = 1;     // 0 OFF, 1 AUTO, 2 HARDWARE, 3 SOFTWARE GPU, 4 SOFTWARE CPU
    std::uint8_t quality = 2;  // 0 LOW, 1 MEDIUM, 2 HIGH, 3 ULTRA
    bool shadows = true;
    bool reflections = true;
    bool ambientOcclusion = true;
    float distance = 80.0f;    // carried along; ray distances come from the quality preset
    float scale = 2.25f;       // carried along; not read by the backend
};

struct UpscalingSettings {
    bool enabled = false;
    std::uint8_t backend = 1;  // 0 OFF, 1 AUTO, 2 AMD FSR 3.1, 3 NVIDIA DLSS
    std::uint8_t quality = 1;  // 0 NATIVE AA, 1 QUALITY, 2 BALANCED, 3 PERFORMANCE, 4 ULTRA PERFORMANCE
    float sharpness = 0.2f;
};

struct RayTracingCapabilities {
    bool accelerationStructures = false;
    bool rayQuery = false;
    bool softwareGpu = false;
    bool softwareCpu = false;
    std::string gpuName;
    std::string hardwareStatus;

    bool hardwareAvailable() const { return accelerationStructures && rayQuery; }
};

struct RayTracingStatus {
    bool active = false;
    std::uint8_t requestedMode = 0;
    std::uint8_t resolvedPath = 0;  // 0 none, 2 hardware ray query, 3 software GPU, 4 software CPU
    std::string text;
};

struct UpscalingCapabilities {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::string gpuName;
    bool fsrRuntimePresent = false;
    bool vulkanAvailable = false;
    bool dlssRuntimePresent = false;
    bool nvidiaGpu = false;
    bool dlssReady = false;
    std::string fsrStatus;
    std::string dlssStatus;
};

struct UpscalingStatus {
    bool active = false;
    std::uint8_t requestedBackend = 0;
    std::uint8_t resolvedBackend = 0;  // 2 FSR 3.1, 3 DLSS
    std::uint8_t quality = 0;
    float upscaleRatio = 0.0f;
    bool pluginLive = false;
    bool dispatched = false;
    std::string reason;
};

} // namespace halvek
