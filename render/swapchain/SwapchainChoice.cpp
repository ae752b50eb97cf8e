// Swapchain format, present mode, extent, image count and depth choices.
#include "render/swapchain/SwapchainChoice.h"

#include <algorithm>

namespace halvek {

// Linear scan where the first exact match wins; otherwise the surface's first format is used.
std::optional<VkSurfaceFormatKHR> chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
    if (formats.empty()) return std::nullopt;
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
    return formats.front();
}

VkPresentModeKHR choosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes) {
    // Vulkan requires every surface to support FIFO, so it needs no lookup and is also the last
    // fallback.
    if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
    auto offered = [&modes](VkPresentModeKHR m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
    // MAILBOX comes before IMMEDIATE; both skip waiting for vertical blank, but MAILBOX replaces
    // the queued image instead of tearing.
    if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
    if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D chooseSwapchainExtent(const VkSurfaceCapabilitiesKHR& caps, std::int32_t windowWidth,
                                 std::int32_t windowHeight) {
    // A width of UINT32_MAX is Vulkan's marker that the swapchain sets the size. Otherwise the
    // surface's extent must be used as given.
    if (caps.currentExtent.width != UINT32_MAX) return caps.currentExtent;
    const auto w = static_cast<std::uint32_t>(std::max(windowWidth, 1));
    const auto h = static_cast<std::uint32_t>(std::max(windowHeight, 1));
    // max then min, so inverted limits cannot trip an assertion.
    return {std::min(std::max(w, caps.minImageExtent.width), caps.maxImageExtent.width),
            std::min(std::max(h, caps.minImageExtent.height), caps.maxImageExtent.height)};
}

std::uint32_t chooseSwapchainImageCount(const VkSurfaceCapabilitiesKHR& caps) {
    // With minimum 2 and maximum 3 the result is 3; with minimum 3 and maximum 3 it is capped back
    // to 3. A maximum of 0 means no limit.
    std::uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && count > caps.maxImageCount) count = caps.maxImageCount;
    return count;
}

std::optional<VkFormat> chooseDepthFormat(const std::function<bool(VkFormat)>& supportsDepthAttachment) {
    // The list order is the preference, and the first supported format returns. If the predicate
    // rejects all three, there is no depth format.
    for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT}) {
        if (supportsDepthAttachment(f)) return f;
    }
    return std::nullopt;
}

// Any mode outside these four, including extension modes, is named "OTHER".
const char* presentModeName(VkPresentModeKHR mode) {
    switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR: return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "FIFO_RELAXED";
    default: return "OTHER";
    }
}

} // namespace halvek
