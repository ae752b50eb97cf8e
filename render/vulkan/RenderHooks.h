// The backend's links to the ray-tracing and upscaling rules: probes, path
// choice, per-frame box list, instance records with ray-traced factors and
// the ray-tracing constants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "render/api/RenderSettings.h"
#include "render/prepare/PreparedRenderFrame.h"
#include "render/vulkan/FrameRecords.h"

namespace halvek {

// What this machine offers for ray tracing, found through a Vulkan instance of
// the probe's own (the best-scoring GPU; no presentation tests).
RayTracingCapabilities probeHardwareRayTracing();

} // namespace halvek

namespace halvek::renderhooks {

RayTracingStatus resolveRayTracing(const RayTracingSettings& settings, const RayTracingCapabilities& capabilities);
UpscalingCapabilities probeUpscaling();
UpscalingStatus resolveUpscaling(const UpscalingSettings& settings, const UpscalingCapabilities& capabilities);

// The box list the software GPU path's shader walks: one box per candidate
// item of the prepared frame while that path is live, else empty (no other
// path reads it; the CPU and hardware paths build their own from the frame).
std::vector<RtBoxRecord> buildRtBoxes(const PreparedRenderFrame& prepared, const RayTracingStatus& status);

// Instance records of all batches, written to `out` (room for
// instanceRecordCount(prepared.batches) records); the CPU ray-tracing path
// fills in its per-object factors. `jobs` may share the writing.
void packInstances(const PreparedRenderFrame& prepared, const RayTracingSettings& settings,
                   const RayTracingStatus& status, InstanceRecord* out, JobSystem* jobs);

// Uniform binding 5 for the live settings and status.
RayTracingConstants rayTracingConstants(const RayTracingSettings& settings, const RayTracingStatus& status,
                                        const glm::vec3& cameraPosition, std::uint32_t boxCount);

// Texts of the settings messages.
std::string rayTracingModeText(std::uint8_t mode);
std::string rayTracingQualityText(std::uint8_t quality);
std::string upscalerText(std::uint8_t backend);
std::string upscalerQualityText(std::uint8_t quality);

} // namespace halvek::renderhooks
