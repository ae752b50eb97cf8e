// Presets, names and path resolution for ray tracing.
#include "render/raytracing/RayTracingPath.h"

namespace halvek {

// Only qualities 0, 1 and 3 have their own presets. Quality 2 and every unknown value fall to the
// default branch, whose four values equal the struct's member defaults.
RayTracingQualityPreset rayTracingQualityPreset(std::uint8_t quality) {
    switch (quality) {
    case 0: return {30.0f, 1.0f, 1, false};
    case 1: return {50.0f, 1.6f, 3, true};
    case 3: return {140.0f, 3.5f, 9, true};
    default: return {80.0f, 2.25f, 5, true};
    }
}

// Uses the same cases as the presets, so any quality that gets the HIGH preset is also reported as
// "HIGH".
const char* rayTracingQualityName(std::uint8_t quality) {
    switch (quality) {
    case 0: return "LOW";
    case 1: return "MEDIUM";
    case 3: return "ULTRA";
    default: return "HIGH";
    }
}

const char* rayTracingModeName(std::uint8_t mode) {
    switch (mode) {
    case 1: return "AUTO";
    case 2: return "HARDWARE";
    case 3: return "SOFTWARE GPU";
    case 4: return "SOFTWARE CPU";
    default: return "OFF";
    }
}

// Only requestedMode is set up front. active and resolvedPath keep RayTracingStatus's defaults
// unless activate runs, so a failing branch changes nothing but text.
RayTracingStatus resolveRayTracingPath(const RayTracingSettings& settings, const RayTracingCapabilities& caps) {
    RayTracingStatus status;
    status.requestedMode = settings.mode;
    auto activate = [&status](std::uint8_t path, const char* text) {
        status.active = true;
        status.resolvedPath = path;
        status.text = text;
    };
    // A disabled flag wins over any mode, and mode 0 counts as off even when enabled is set.
    if (!settings.enabled || settings.mode == 0) {
        status.text = "disabled";
        return status;
    }
    switch (settings.mode) {
    // AUTO tries hardware, then the software GPU path, then the CPU path. resolvedPath records the
    // concrete mode (2, 3 or 4), never 1.
    case 1:
        if (caps.hardwareAvailable()) {
            activate(2, "auto -> hardware ray query");
        } else if (caps.softwareGpu) {
            activate(3, "auto -> software GPU");
        } else if (caps.softwareCpu) {
            activate(4, "auto -> software CPU");
        } else {
            status.text = "no ray tracing path available";
        }
        break;
    case 2:
        if (caps.hardwareAvailable()) {
            activate(2, "hardware ray query");
        } else {
            // Passes on the capabilities' own status text when there is one, so the caller sees
            // why hardware ray query is missing.
            status.text = caps.hardwareStatus.empty() ? "hardware unavailable" : caps.hardwareStatus;
        }
        break;
    case 3:
        if (caps.softwareGpu) {
            activate(3, "Vulkan shader traversal");
        } else {
            status.text = "Vulkan compute/shader GPU path unavailable";
        }
        break;
    case 4:
        if (caps.softwareCpu) {
            activate(4, "CPU ray/AABB traversal");
        } else {
            status.text = "CPU path unavailable";
        }
        break;
    // Modes above 4 return the status with only requestedMode set, with no text and not active.
    default:
        break;
    }
    return status;
}

} // namespace halvek
