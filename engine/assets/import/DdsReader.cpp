// The engine's own DDS reader: block-compressed textures (BC1, BC3, BC5, BC7)
// with their mip chain kept exactly as stored. The header is judged first,
// the largest texture included; only then are the blocks read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/assets/import/ImageFileBound.h"
#include "engine/assets/import/TextureImporter.h"
#include "platform/files/RegularFile.h"

namespace halvek {
namespace {

// Blocks start right after these 128 header bytes unless a DX10 extension follows, which moves the
// start to byte 148; each side may be at most kMaxDimension texels.
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kDx10HeaderEnd = 148;
constexpr std::uint32_t kMaxDimension = 16384;

// Little-endian 32-bit value at `offset`; callers read from a 148-byte buffer, so offsets up to
// 144 stay inside it.
std::uint32_t readU32(const std::uint8_t* b, std::size_t offset) {
    return static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(b[offset + 2]) << 16) | (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// Compares only the four FourCC bytes at offset 84, so `code` needs no terminator beyond them.
bool fourCcIs(const std::uint8_t* b, const char* code) { return std::memcmp(&b[84], code, 4) == 0; }

// Halves until one is left, e.g. 1000 gives 9 (500, 250, 125, 62, 31, 15, 7, 3, 1); 0 and 1 give
// 0.
std::uint32_t log2Floor(std::uint32_t v) {
    std::uint32_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

// What the header says: the asset without its blocks, where they start and
// how many bytes they take.
struct DdsLayout {
    TextureAsset tex;
    // Either kHeaderSize or, after a DX10 extension, kDx10HeaderEnd.
    std::size_t dataStart = kHeaderSize;
    // Bytes of every stored level together, summed in 64 bits from the checked sizes.
    std::uint64_t chainBytes = 0;
};

// `head` holds the file's first min(fileBytes, 148) bytes.
DdsLayout readLayout(const std::uint8_t* head, std::uint64_t fileBytes, const std::filesystem::path& path) {
    const std::string name = path.string();
    if (fileBytes < kHeaderSize) throw std::runtime_error("DDS too small: " + name);
    if (std::memcmp(head, "DDS ", 4) != 0) throw std::runtime_error("Invalid DDS magic: " + name);

    DdsLayout layout;
    TextureAsset& tex = layout.tex;
    tex.name = name;
    tex.height = readU32(head, 12);
    tex.width = readU32(head, 16);
    tex.mipCount = readU32(head, 28);
    // A stored mip count of zero is read as a single level.
    if (tex.mipCount == 0) tex.mipCount = 1;
    tex.channels = 4;

    if (fourCcIs(head, "DXT1")) {
        tex.compression = TextureCompression::BC1;
    } else if (fourCcIs(head, "DXT5")) {
        tex.compression = TextureCompression::BC3;
    } else if (fourCcIs(head, "ATI2") || fourCcIs(head, "BC5U")) {
        tex.compression = TextureCompression::BC5;
    } else if (fourCcIs(head, "DX10")) {
        // Without this check a short file would be read as DXGI format 0 from the zero-filled
        // buffer rather than reported as truncated.
        if (fileBytes < kDx10HeaderEnd) throw std::runtime_error("DDS DX10 header truncated");
        const std::uint32_t dxgi = readU32(head, 128);
        switch (dxgi) {
        case 71: case 72: tex.compression = TextureCompression::BC1; break;
        case 77: case 78: tex.compression = TextureCompression::BC3; break;
        case 83: case 84: tex.compression = TextureCompression::BC5; break;
        case 98: case 99: tex.compression = TextureCompression::BC7; break;
        default: throw std::runtime_error("Unsupported DDS DXGI format: " + std::to_string(dxgi));
        }
        layout.dataStart = kDx10HeaderEnd;
    } else {
        throw std::runtime_error("Unsupported DDS FourCC: " + name);
    }

    // Sizes from the header are checked before any arithmetic: a hostile header
    // must not make the chain size wrap or ask for absurd allocations.
    if (tex.width < 1 || tex.width > kMaxDimension || tex.height < 1 || tex.height > kMaxDimension)
        throw std::runtime_error("DDS size out of range: " + name + " (" + std::to_string(tex.width) + "x" +
                                 std::to_string(tex.height) + ", allowed 1..16384)");
    if (!withinLargestTexture(tex.width, tex.height))
        throw std::runtime_error("Image import failed: " + name + " : " +
                                 largestTextureRefusal("DDS", tex.width, tex.height));
    // A 1000 x 500 texture may hold at most 10 levels, ending at 1 x 1.
    const std::uint32_t maxMips = log2Floor(std::max(tex.width, tex.height)) + 1;
    if (tex.mipCount > maxMips)
        throw std::runtime_error("DDS mip count out of range: " + name + " (" + std::to_string(tex.mipCount) +
                                 " levels, at most " + std::to_string(maxMips) + ")");

    // BC1 blocks take 8 bytes; BC3, BC5 and BC7 blocks take 16.
    const std::uint64_t blockBytes = tex.compression == TextureCompression::BC1 ? 8 : 16;
    std::uint64_t w = tex.width, h = tex.height;
    for (std::uint32_t level = 0; level < tex.mipCount; ++level) {
        // Partial blocks count whole: a 10 x 6 BC1 texture with 4 levels takes 48 + 16 + 8 + 8 =
        // 80 bytes (10x6, 5x3, 2x1, 1x1).
        layout.chainBytes +=
            std::max<std::uint64_t>(1, (w + 3) / 4) * std::max<std::uint64_t>(1, (h + 3) / 4) * blockBytes;
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    // Bytes after the chain are allowed and ignored; only a chain longer than the file is refused.
    if (layout.dataStart + layout.chainBytes > fileBytes) throw std::runtime_error("DDS mip data truncated: " + name);
    return layout;
}

} // namespace

namespace {

// The layout of an open DDS file, its position left after the header.
DdsLayout readFileLayout(std::FILE* file, std::uint64_t fileBytes, const std::filesystem::path& path) {
    // Zero-filled, so bytes past what a short file holds read as zero; readLayout refuses files
    // under 128 bytes by fileBytes, not by `got`.
    std::uint8_t head[kDx10HeaderEnd] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    // A stream that reads nothing although the file has bytes (a folder) cannot be read.
    if (got == 0 && fileBytes != 0) throw std::runtime_error("Asset open failed: " + path.string());
    if (got == 0) throw std::runtime_error("Asset empty: " + path.string());
    return readLayout(head, fileBytes, path);
}

// The refusal text from openRegularFileStream, when it gives one, is appended to the error.
StdioFile openDds(const std::filesystem::path& path, std::uint64_t& fileBytes) {
    std::string refusal;
    StdioFile file = openRegularFileStream(path, refusal, &fileBytes);
    if (!file)
        throw std::runtime_error("Asset open failed: " + path.string() + (refusal.empty() ? "" : ": " + refusal));
    return file;
}

} // namespace

// Checks the header exactly as loadDds does but reads no blocks, so `data` stays empty.
TextureAsset TextureImporter::readDdsHeader(const std::filesystem::path& path) {
    std::uint64_t fileBytes = 0;
    const StdioFile file = openDds(path, fileBytes);
    return std::move(readFileLayout(file.get(), fileBytes, path).tex);
}

TextureAsset TextureImporter::loadDds(const std::filesystem::path& path, bool flipY) {
    // Refused before the file is opened.
    if (flipY) throw std::runtime_error("Compressed DDS flipY is not supported");
    std::uint64_t fileBytes = 0;
    const StdioFile file = openDds(path, fileBytes);
    DdsLayout layout = readFileLayout(file.get(), fileBytes, path);
    // chainBytes already fits within the file size, so this allocation is bounded by the file.
    layout.tex.data.resize(static_cast<std::size_t>(layout.chainBytes));
    // The stream has already passed up to 148 header bytes, even for a 128-byte header, so it must
    // seek back to dataStart; a file shorter than its stated size fails the read.
    if (std::fseek(file.get(), static_cast<long>(layout.dataStart), SEEK_SET) != 0 ||
        std::fread(layout.tex.data.data(), 1, layout.tex.data.size(), file.get()) != layout.tex.data.size())
        throw std::runtime_error("DDS mip data truncated: " + path.string());
    return std::move(layout.tex);
}

// Runs the same header checks on bytes already in memory, with the buffer's size in place of the
// file's.
TextureAsset TextureImporter::parseDds(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& path) {
    std::uint8_t head[kDx10HeaderEnd] = {};
    // Copies at most 148 bytes; an empty buffer leaves the header zeroed and readLayout refuses it
    // as too small.
    if (!bytes.empty()) std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
    DdsLayout layout = readLayout(head, bytes.size(), path);
    // readLayout has checked dataStart + chainBytes against bytes.size(), so this range lies
    // inside the buffer.
    layout.tex.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataStart),
                           bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataStart + layout.chainBytes));
    return std::move(layout.tex);
}

} // namespace halvek
