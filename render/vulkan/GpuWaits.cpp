// Watched, time-limited waits on the GPU.
#include "render/vulkan/GpuWaits.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/core/GpuWaitWatch.h"

namespace halvek {

std::uint64_t gpuWaitTimeoutNs() {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds(kGpuWaitGiveUp).count());
}

bool waitForFenceWatched(VkDevice device, VkFence fence, const char* what) {
    const GpuWaitMark mark(what);
    const VkResult result = vkWaitForFences(device, 1, &fence, VK_TRUE, gpuWaitTimeoutNs());
    noteGpuResult(result, what);
    return result == VK_SUCCESS;
}

void waitForDeviceIdleWatched(VkDevice device) {
    const GpuWaitMark mark("device idle");
    noteGpuResult(vkDeviceWaitIdle(device), "device idle");
}

void noteGpuResult(VkResult result, const char* what) {
    if (result != VK_TIMEOUT && result != VK_NOT_READY && result != VK_ERROR_DEVICE_LOST) return;
    if (gpuWaitState().gpuFailed.exchange(true)) return;
    if (result == VK_ERROR_DEVICE_LOST) {
        std::fprintf(stderr, "[Render] The GPU device was lost (%s)\n", what);
    } else {
        std::fprintf(stderr, "[Render] The GPU did not finish a frame within %lld s (%s)\n",
                     static_cast<long long>(kGpuWaitGiveUp.count()), what);
    }
}

} // namespace halvek
