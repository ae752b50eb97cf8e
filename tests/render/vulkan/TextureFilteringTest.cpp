// The scene sampler's anisotropy per device: off on CPU devices and without
// the feature, the device's limit up to 8x elsewhere.
#include "render/vulkan/TextureFiltering.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvek {
namespace {

TEST(TextureFiltering, SceneAnisotropyIsOffOnCpuDevicesAndCappedElsewhere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool feature;
        VkPhysicalDeviceType type;
        float limit;
        float expected;
    };
    const Case cases[] = {
        {true, VK_PHYSICAL_DEVICE_TYPE_CPU, 16.0f, 1.0f},            // lavapipe offers 16x
        {true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16.0f, 8.0f},
        {true, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 4.0f, 4.0f},
        {true, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, 8.0f, 8.0f},
        {false, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 16.0f, 1.0f},  // feature not on
        {true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 1.0f, 1.0f},
        {true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0.0f, 1.0f},
        {true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, nan, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceneSamplerAnisotropy(c.feature, c.type, c.limit), c.expected)
            << "feature " << c.feature << " type " << c.type << " limit " << c.limit;
    }
}

} // namespace
} // namespace halvek
