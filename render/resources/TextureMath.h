// Texture sizes and the CPU-built mip chain of RGBA uploads.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/assets/RgbaMipLevels.h"
#include "render/api/MeshData.h"

namespace halvek {

// Levels of a full chain down to 1 x 1 (1 x 1 has one; 256 x 64 has nine).
std::uint32_t mipLevelCount(std::int32_t width, std::int32_t height);

// Whether the format code is one of the RGBA codes (0 sRGB, 5 linear); every
// other code is a block-compressed format.
bool isRgbaTextureFormat(std::uint8_t format);

// Bytes of one level: 4 per texel for the RGBA codes (0 and 5), otherwise
// 4 x 4 blocks of 8 bytes (BC1) or 16 bytes (every other code).
std::uint64_t textureByteSize(std::uint8_t format, std::int32_t width, std::int32_t height);

// Sum of textureByteSize over `levels` levels, halving the size per level.
std::uint64_t textureChainByteSize(std::uint8_t format, std::int32_t width, std::int32_t height,
                                   std::uint32_t levels);

// Levels 1 and up of the 2 x 2 box filter below the RGBA level `base`
// (width x height, both >= 1), written one after another into `out`, which
// holds textureChainByteSize(0, width, height, levels) minus the base level's
// bytes. Level 1 is read from `base`, every later one from the level written
// before it in `out`.
void writeMipLevels(const std::uint8_t* base, std::int32_t width, std::int32_t height, std::uint8_t* out);

// The given bytes followed by every further level of a 2 x 2 box filter
// (integer average, remainder dropped). Needs width, height >= 1 and at
// least width x height x 4 bytes; otherwise returns nothing and 0 levels.
std::vector<std::uint8_t> generateMipChain(const TextureData& texture, std::uint32_t& levelCount);

} // namespace halvek
