// Waits on the GPU that a watchdog can see (each marked in the process's GPU
// wait record while it lasts) and that never wait for ever, and the report of
// a wait that gave up or of a lost device.
#pragma once

#include <cstdint>
#include <functional>

#include <vulkan/vulkan.h>

namespace halvek {

// Waits for the fence, giving up after gpuWaitGiveUp(); true once it signalled.
bool waitForFenceWatched(VkDevice device, VkFence fence, const char* what);

// Waits until the device is idle (no time limit in Vulkan; watched).
void waitForDeviceIdleWatched(VkDevice device);

// A result that means the GPU will not finish the frame (a timeout or a lost
// device) is said on standard error once and ends the run loop.
void noteGpuResult(VkResult result, const char* what);

// Calls `wait` with a short timeout until it returns anything but
// VK_TIMEOUT or gpuWaitGiveUp() has passed (VK_TIMEOUT then).
VkResult waitInSlices(const std::function<VkResult(std::uint64_t timeoutNs)>& wait);

} // namespace halvek
