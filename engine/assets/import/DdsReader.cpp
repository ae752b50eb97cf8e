// The engine's own DDS reader: block-compressed textures (BC1, BC3, BC5, BC7)
// with their mip chain kept exactly as stored.
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/assets/import/TextureImporter.h"

namespace halvek {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kDx10HeaderEnd = 148;
constexpr std::uint32_t kMaxDimension = 16384;

std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t offset) {
    return static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(b[offset + 2]) << 16) | (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

bool fourCcIs(const std::vector<std::uint8_t>& b, const char* code) { return std::memcmp(&b[84], code, 4) == 0; }

std::uint32_t log2Floor(std::uint32_t v) {
    std::uint32_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

} // namespace

TextureAsset TextureImporter::loadDds(const std::filesystem::path& path, bool flipY) {
    if (flipY) throw std::runtime_error("Compressed DDS flipY is not supported");
    return parseDds(readFileBytes(path), path);
}

TextureAsset TextureImporter::parseDds(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path) {
    const std::string name = path.string();
    if (bytes.size() < kHeaderSize) throw std::runtime_error("DDS too small: " + name);
    if (std::memcmp(bytes.data(), "DDS ", 4) != 0) throw std::runtime_error("Invalid DDS magic: " + name);

    TextureAsset tex;
    tex.name = name;
    tex.height = readU32(bytes, 12);
    tex.width = readU32(bytes, 16);
    tex.mipCount = readU32(bytes, 28);
    if (tex.mipCount == 0) tex.mipCount = 1;
    tex.channels = 4;

    std::size_t dataStart = kHeaderSize;
    if (fourCcIs(bytes, "DXT1")) {
        tex.compression = TextureCompression::BC1;
    } else if (fourCcIs(bytes, "DXT5")) {
        tex.compression = TextureCompression::BC3;
    } else if (fourCcIs(bytes, "ATI2") || fourCcIs(bytes, "BC5U")) {
        tex.compression = TextureCompression::BC5;
    } else if (fourCcIs(bytes, "DX10")) {
        if (bytes.size() < kDx10HeaderEnd) throw std::runtime_error("DDS DX10 header truncated");
        const std::uint32_t dxgi = readU32(bytes, 128);
        switch (dxgi) {
        case 71: case 72: tex.compression = TextureCompression::BC1; break;
        case 77: case 78: tex.compression = TextureCompression::BC3; break;
        case 83: case 84: tex.compression = TextureCompression::BC5; break;
        case 98: case 99: tex.compression = TextureCompression::BC7; break;
        default: throw std::runtime_error("Unsupported DDS DXGI format: " + std::to_string(dxgi));
        }
        dataStart = kDx10HeaderEnd;
    } else {
        throw std::runtime_error("Unsupported DDS FourCC: " + name);
    }

    // Sizes from the header are checked before any arithmetic: a hostile header
    // must not make the chain size wrap or ask for absurd allocations.
    if (tex.width < 1 || tex.width > kMaxDimension || tex.height < 1 || tex.height > kMaxDimension)
        throw std::runtime_error("DDS size out of range: " + name + " (" + std::to_string(tex.width) + "x" +
                                 std::to_string(tex.height) + ", allowed 1..16384)");
    const std::uint32_t maxMips = log2Floor(std::max(tex.width, tex.height)) + 1;
    if (tex.mipCount > maxMips)
        throw std::runtime_error("DDS mip count out of range: " + name + " (" + std::to_string(tex.mipCount) +
                                 " levels, at most " + std::to_string(maxMips) + ")");

    const std::uint64_t blockBytes = tex.compression == TextureCompression::BC1 ? 8 : 16;
    std::uint64_t chain = 0;
    std::uint64_t w = tex.width, h = tex.height;
    for (std::uint32_t level = 0; level < tex.mipCount; ++level) {
        chain += std::max<std::uint64_t>(1, (w + 3) / 4) * std::max<std::uint64_t>(1, (h + 3) / 4) * blockBytes;
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    if (dataStart + chain > bytes.size()) throw std::runtime_error("DDS mip data truncated: " + name);
    tex.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart),
                    bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + chain));
    return tex;
}

} // namespace halvek
