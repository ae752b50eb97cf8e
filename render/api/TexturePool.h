// How many textures the render backend holds in one run. Its texture pool has
// a fixed number of descriptor sets that are never freed before shutdown, and
// the white default texture (handle 1) takes the first of them at start.
#pragma once

#include <cstdint>

namespace halvek {

inline constexpr std::uint32_t kTexturePoolSets = 512;
// Uploads left for the backend's users once the default texture is in.
inline constexpr std::uint32_t kTextureUploadsPerRun = kTexturePoolSets - 1;

} // namespace halvek
