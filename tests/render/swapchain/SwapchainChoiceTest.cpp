// Swapchain choices from the surface's offers.
#include <gtest/gtest.h>

#include "render/swapchain/SwapchainChoice.h"

namespace halvek {
namespace {

// The pair B8G8R8A8_SRGB with SRGB_NONLINEAR wins wherever it stands. An SRGB format in another
// colour space does not count, a lone other offer comes back unchanged, and no offers give
// nothing.
TEST(SwapchainChoice, SurfaceFormat) {
    const VkSurfaceFormatKHR unormOnly{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR srgbOtherSpace{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};

    auto f = chooseSurfaceFormat({unormOnly});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(f->colorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    f = chooseSurfaceFormat({srgbOtherSpace, unormOnly, srgb});
    EXPECT_EQ(f->format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(f->colorSpace, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    EXPECT_FALSE(chooseSurfaceFormat({}));
}

// Vsync always takes FIFO; without it mailbox beats immediate, and FIFO is the answer when neither
// is offered, even if only FIFO_RELAXED was listed.
TEST(SwapchainChoice, PresentMode) {
    using Modes = std::vector<VkPresentModeKHR>;
    const Modes all = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    struct Case { bool vsync; Modes modes; VkPresentModeKHR expected; };
    const Case cases[] = {
        {true, all, VK_PRESENT_MODE_FIFO_KHR},
        {false, all, VK_PRESENT_MODE_MAILBOX_KHR},
        {false, {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {false, {VK_PRESENT_MODE_FIFO_KHR}, VK_PRESENT_MODE_FIFO_KHR},
        {false, {VK_PRESENT_MODE_FIFO_RELAXED_KHR}, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const Case& c : cases) EXPECT_EQ(choosePresentMode(c.vsync, c.modes), c.expected);
}

TEST(SwapchainChoice, ImageCountAndExtent) {
    VkSurfaceCapabilitiesKHR caps{};
    struct Case { std::uint32_t min, max, expected; };
    // The count is one more than the minimum, held to the maximum when that is nonzero: 2 with max
    // 0, which means no limit, gives 3, and 1 with max 1 stays 1.
    for (const Case c : {Case{3, 3, 3}, Case{2, 0, 3}, Case{2, 8, 3}, Case{1, 1, 1}}) {
        caps.minImageCount = c.min;
        caps.maxImageCount = c.max;
        EXPECT_EQ(chooseSwapchainImageCount(caps), c.expected) << c.min << "/" << c.max;
    }

    caps.currentExtent = {800, 600};
    EXPECT_EQ(chooseSwapchainExtent(caps, 1, 1).width, 800u);
    // UINT32_MAX as the current extent lets the window size decide, clamped per side to the
    // surface's range, with a zero or negative side taken as the minimum.
    caps.currentExtent = {UINT32_MAX, UINT32_MAX};
    caps.minImageExtent = {100, 100};
    caps.maxImageExtent = {1000, 1000};
    VkExtent2D e = chooseSwapchainExtent(caps, 1600, 0);
    EXPECT_EQ(e.width, 1000u);
    EXPECT_EQ(e.height, 100u);
    caps.minImageExtent = {1, 1};
    e = chooseSwapchainExtent(caps, 640, -5);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 1u);
}

TEST(SwapchainChoice, DepthFormatAndPresentModeNames) {
    EXPECT_EQ(chooseDepthFormat([](VkFormat) { return true; }), VK_FORMAT_D32_SFLOAT);
    // D32_SFLOAT is chosen when every format passes, D24_UNORM_S8_UINT when only it does, and
    // nothing when none do.
    EXPECT_EQ(chooseDepthFormat([](VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT; }), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_FALSE(chooseDepthFormat([](VkFormat) { return false; }));

    const char* names[] = {"IMMEDIATE", "MAILBOX", "FIFO", "FIFO_RELAXED", "OTHER"};
    // Vulkan numbers IMMEDIATE to FIFO_RELAXED 0 to 3; value 4 is named OTHER.
    for (int m = 0; m < 5; ++m) EXPECT_STREQ(presentModeName(static_cast<VkPresentModeKHR>(m)), names[m]);
}

} // namespace
} // namespace halvek
