// Waits on the GPU that a watchdog can see (each marked in the process's GPU
// wait record while it lasts) and that never wait for ever, and the report of
// a wait that gave up or of a lost device.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace halvek {

// Waits for the fence, giving up after kGpuWaitGiveUp; true once it signalled.
bool waitForFenceWatched(VkDevice device, VkFence fence, const char* what);

// Waits until the device is idle (no time limit in Vulkan; watched).
void waitForDeviceIdleWatched(VkDevice device);

// A result that means the GPU will not finish the frame (a timeout or a lost
// device) is said on standard error once and ends the run loop.
void noteGpuResult(VkResult result, const char* what);

// How many nanoseconds a wait that can time out is given.
std::uint64_t gpuWaitTimeoutNs();

} // namespace halvek
