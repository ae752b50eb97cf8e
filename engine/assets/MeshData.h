// Mesh and texture records as the engine builds them (terrain tiles, imported
// meshes) and the render backend uploads them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/assets/MappedPixels.h"
#include "engine/assets/PixelBytes.h"
#include "engine/assets/Vertex.h"

namespace halvek {

struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;  // triangle list
};

// Pixel formats of TextureData::format.
enum TextureFormat : std::uint8_t {
    TextureFormatRgba8Srgb = 0,
    TextureFormatBc1 = 1,
    TextureFormatBc3 = 2,
    TextureFormatBc5 = 3,
    TextureFormatBc7 = 4,
    TextureFormatRgba8Linear = 5,
};

struct TextureData {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t mipLevels = 0;  // levels present for block-compressed data
    std::uint8_t format = TextureFormatRgba8Srgb;
    PixelBytes pixels;  // level 0 first, tightly packed
    // Set instead of `pixels` when they lie in mapped memory (MappedPixels.h).
    std::shared_ptr<MappedPixels> mapped;
    // Told after each piece of `pixels` is on the GPU, [begin, end) in
    // bytes, so that its owner can let go of those pages before the rest
    // is copied (may be empty).
    std::function<void(std::uint64_t begin, std::uint64_t end)> uploaded;

    // The pixels, wherever they lie.
    const std::uint8_t* bytes() const { return mapped ? mapped->data() : pixels.data(); }
    std::uint64_t byteCount() const { return mapped ? mapped->size() : pixels.size(); }
};

} // namespace halvek
