// How a texture's packed levels go through a staging buffer smaller than
// they are: runs of whole rows (block rows of 4 for compressed formats) of
// one level, packed in level order into pieces of at most the staging
// capacity. Each piece is one contiguous range of the packed data, staged
// from its start, and copied by its own regions.
#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace halvek {

struct TextureUploadPiece {
    // The range of the packed levels this piece stages.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // Copies out of the staged range; buffer offsets count from its start.
    std::vector<VkBufferImageCopy> regions;
};

// The pieces of `levels` levels of a `width` x `height` texture of the
// engine's format code, each at most `capacity` bytes. The levels from
// `wholeFrom` on stay together in one piece (they are built in place there);
// pass `levels` or more for no such run, whose bytes must fit `capacity`.
// Empty when a single row does not fit `capacity`.
std::vector<TextureUploadPiece> planTextureUploadPieces(std::uint8_t format, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t levels,
                                                        std::uint64_t capacity, std::uint32_t wholeFrom);

} // namespace halvek
