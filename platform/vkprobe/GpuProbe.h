// What `halvek-cli doctor` learns from the Vulkan loader, as a plain record, and
// the small function table that gets it (tests stand in their own GPUs).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvek {

struct GpuProbeResult {
    std::int32_t instanceResult = 0;   // the instance creation's result code; 0 is success
    std::vector<std::string> gpuNames; // device names in enumeration order
};

using GpuProbe = std::function<GpuProbeResult()>;

// Creates a bare instance (application "halvek-cli doctor", API 1.1, no layers
// or extensions), lists the physical devices' names and destroys it again.
GpuProbeResult probeVulkanGpus();

} // namespace halvek
