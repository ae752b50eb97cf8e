// Watched, time-limited waits on the GPU.
#include "render/vulkan/GpuWaits.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "engine/core/GpuWaitWatch.h"

namespace halvek {

namespace {

// Long waits go in slices this long, so that the give-up time follows the
// machine's load as it changes.
constexpr std::uint64_t kWaitSliceNs = 1'000'000'000;

} // namespace

// Each call to `wait` is limited to kWaitSliceNs (one second), and after each timed-out slice the
// time since `start` is compared with gpuWaitGiveUp() read again, so a changed give-up time counts
// from the next slice on. Any result other than VK_TIMEOUT, success or error, ends the loop at
// once.
VkResult waitInSlices(const std::function<VkResult(std::uint64_t timeoutNs)>& wait) {
    const std::int64_t start = monotonicNowNs();
    for (;;) {
        const VkResult result = wait(kWaitSliceNs);
        if (result != VK_TIMEOUT) return result;
        if (monotonicNowNs() - start >= gpuWaitGiveUp().count()) return VK_TIMEOUT;
    }
}

// The mark lasts the whole call, so every slice of the wait is recorded; only VK_SUCCESS gives
// true, and a timeout or lost device also reaches noteGpuResult.
bool waitForFenceWatched(VkDevice device, VkFence fence, const char* what) {
    const GpuWaitMark mark(what);
    const VkResult result =
        waitInSlices([&](std::uint64_t timeoutNs) { return vkWaitForFences(device, 1, &fence, VK_TRUE, timeoutNs); });
    noteGpuResult(result, what);
    return result == VK_SUCCESS;
}

// vkDeviceWaitIdle takes no timeout, so this is one unsliced call, visible only through the mark.
void waitForDeviceIdleWatched(VkDevice device) {
    const GpuWaitMark mark("device idle");
    noteGpuResult(vkDeviceWaitIdle(device), "device idle");
}

void noteGpuResult(VkResult result, const char* what) {
    // Only a timeout, VK_NOT_READY or a lost device counts; exchange returns the earlier flag, so
    // only the first such result of the process prints and every later one returns silently.
    if (result != VK_TIMEOUT && result != VK_NOT_READY && result != VK_ERROR_DEVICE_LOST) return;
    if (gpuWaitState().gpuFailed.exchange(true)) return;
    if (result == VK_ERROR_DEVICE_LOST) {
        std::fprintf(stderr, "[Render] The GPU device was lost (%s)\n", what);
    } else {
        std::fprintf(stderr, "[Render] The GPU did not finish a frame within %lld s (%s)\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(gpuWaitGiveUp()).count()),
                     what);
    }
}

} // namespace halvek
