// How much anisotropic filtering the scene's texture sampler asks of a device.
#pragma once

#include <vulkan/vulkan.h>

namespace halvek {

// The most anisotropy the scene sampler asks for.
inline constexpr float kMaxSceneAnisotropy = 8.0f;

// The scene sampler's anisotropy: the device's limit up to kMaxSceneAnisotropy
// where the feature is on, and 1 (filtering off) where it is not or the device
// is a CPU one. A CPU device's anisotropic filter visits every texel of the
// pixel's footprint at the chosen mip level, with no bound: a footprint far
// larger than the texture's smallest level (a texture tiled thousands of times
// across a few pixels, or the helper pixels of a quad on a silhouette) kept
// one of its threads on one tile for minutes while the frame's present waited.
float sceneSamplerAnisotropy(bool featureEnabled, VkPhysicalDeviceType deviceType, float deviceLimit);

} // namespace halvek
