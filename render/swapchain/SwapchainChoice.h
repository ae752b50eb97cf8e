// The swapchain's choices from what the surface offers: colour format,
// present mode, extent, image count and depth format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

namespace halvek {

// The first B8G8R8A8_SRGB entry with the sRGB non-linear colour space, else
// the first entry; nothing when the list is empty.
std::optional<VkSurfaceFormatKHR> chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);

// FIFO with VSync; otherwise MAILBOX, then IMMEDIATE, then FIFO.
VkPresentModeKHR choosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes);

// The surface's current extent, or the window size (each at least 1) clamped
// to the surface limits when the surface leaves the choice to us.
VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& capabilities, std::int32_t windowWidth,
                                 std::int32_t windowHeight);

// One more than the minimum, capped at the maximum when there is one.
std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

// The first of D32_SFLOAT, D32_SFLOAT_S8_UINT, D24_UNORM_S8_UINT that the
// device can use as a depth attachment with optimal tiling.
std::optional<VkFormat> chooseDepthFormat(const std::function<bool(VkFormat)>& supportsDepthAttachment);

// 0 "IMMEDIATE", 1 "MAILBOX", 2 "FIFO", 3 "FIFO_RELAXED", anything else "OTHER".
const char* presentModeName(VkPresentModeKHR mode);

} // namespace halvek
