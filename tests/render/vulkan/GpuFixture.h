// Shared set-up of the Vulkan backend tests: validation errors fail the test,
// small windows, and a screenshot of the backend's window through xwd.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "render/vulkan/ValidationMonitor.h"
#include "tests/support/TempDir.h"
#include "render/vulkan/VulkanContext.h"

namespace halvek::test {

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A small window without a frame-rate cap.
    static RenderBackendConfig smallConfig(std::uint32_t width = 160, std::uint32_t height = 120);
    // A started backend, or a failed assertion.
    std::unique_ptr<VulkanContext> startBackend(const RenderBackendConfig& config);
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The window's pixels as the X server shows them.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
bool captureWindow(const VulkanContext& context, Screenshot& shot, std::string& error);

// The pixel of a world point in a width x height picture drawn with
// `viewProjection`; false when the point lies behind the camera or outside.
bool projectToPixel(const glm::mat4& viewProjection, glm::vec3 point, int width, int height, int& x, int& y);

// 8-bit sRGB encoding of a linear value.
int srgbByte(float linear);
// True when every channel is within the tolerance.
bool near(const Rgb& a, const Rgb& b, int tolerance);
std::string describe(const Rgb& c);

} // namespace halvek::test
