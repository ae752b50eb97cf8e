// Texture import: the DDS reader (hand-made headers and files written by
// ImageMagick and nvcompress), decoding of PNG files (libpng) and TGA files (stb_image), and
// decoding into a block the caller lends, down to the allocation hook that
// hands that block to stb_image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "ImportTestSupport.h"
#include "engine/assets/import/HdrImageReader.h"
#include "engine/assets/import/StbDecodeTarget.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::fixture;

// A DDS file: the 128-byte header with the fields the reader uses, an optional
// DX10 extension and then payloadBytes bytes counting up.
std::string dds(const char* fourCc, std::uint32_t width, std::uint32_t height, std::uint32_t mips,
                std::size_t payloadBytes, int dxgi = -1) {
    std::string out(128, '\0');
    std::memcpy(&out[0], "DDS ", 4);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); };
    put(4, 124);
    put(12, height);
    put(16, width);
    put(28, mips);
    std::memcpy(&out[84], fourCc, 4);
    if (dxgi >= 0) {
        out.resize(148, '\0');
        put(128, static_cast<std::uint32_t>(dxgi));
    }
    for (std::size_t i = 0; i < payloadBytes; ++i) out += static_cast<char>(i & 0xff);
    return out;
}

std::string errorOf(const std::filesystem::path& path, bool flipY = false) {
    try {
        TextureImporter::load(path, flipY);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(TextureImport, DdsChains) {
    struct Case {
        const char* what;
        std::string file;
        TextureCompression compression;
        std::uint32_t width, height, mips;
        std::size_t bytes;
        std::size_t dataStart;
    } cases[] = {
        {"BC1 256x256, mip count 0 is one level", dds("DXT1", 256, 256, 0, 32768), TextureCompression::BC1, 256, 256,
         1, 32768, 128},
        {"BC3 5x3 with 3 levels", dds("DXT5", 5, 3, 3, 64), TextureCompression::BC3, 5, 3, 3, 64, 128},
        {"ATI2", dds("ATI2", 4, 4, 1, 16), TextureCompression::BC5, 4, 4, 1, 16, 128},
        {"BC5U", dds("BC5U", 8, 4, 1, 32), TextureCompression::BC5, 8, 4, 1, 32, 128},
        {"DX10 BC1 (71)", dds("DX10", 4, 4, 1, 8, 71), TextureCompression::BC1, 4, 4, 1, 8, 148},
        {"DX10 BC3 (78)", dds("DX10", 4, 4, 1, 16, 78), TextureCompression::BC3, 4, 4, 1, 16, 148},
        {"DX10 BC5 (84)", dds("DX10", 4, 4, 1, 16, 84), TextureCompression::BC5, 4, 4, 1, 16, 148},
        {"DX10 BC7 (98), full chain", dds("DX10", 16, 16, 5, 16 * (16 + 4 + 1 + 1 + 1), 98),
         TextureCompression::BC7, 16, 16, 5, 16 * 23, 148},
        {"trailing bytes dropped", dds("DXT1", 4, 4, 1, 100), TextureCompression::BC1, 4, 4, 1, 8, 128},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "t.DDS", c.file);
        const TextureAsset t = TextureImporter::load(dir / "t.DDS", false);
        EXPECT_EQ(t.name, (dir / "t.DDS").string()) << c.what;
        EXPECT_EQ(t.compression, c.compression) << c.what;
        EXPECT_EQ(t.width, c.width) << c.what;
        EXPECT_EQ(t.height, c.height) << c.what;
        EXPECT_EQ(t.mipCount, c.mips) << c.what;
        EXPECT_EQ(t.channels, 4u) << c.what;
        ASSERT_EQ(t.data.size(), c.bytes) << c.what;
        EXPECT_EQ(0, std::memcmp(t.data.data(), c.file.data() + c.dataStart, c.bytes)) << c.what;
    }
}

TEST(TextureImport, DdsFailures) {
    test::TempDir dir;
    const std::string p = (dir / "t.dds").string();
    const std::pair<std::string, std::string> cases[] = {
        {std::string(127, 'x'), "DDS too small: " + p},
        {"XDS " + std::string(200, '\0'), "Invalid DDS magic: " + p},
        {dds("DX10", 4, 4, 1, 0).substr(0, 140), "DDS DX10 header truncated"},
        {dds("DX10", 4, 4, 1, 16, 95), "Unsupported DDS DXGI format: 95"},
        {dds("\0\0\0\0", 4, 4, 1, 64), "Unsupported DDS FourCC: " + p},
        {dds("DXT1", 8, 8, 2, 39), "DDS mip data truncated: " + p},
        {dds("DXT1", 0, 4, 1, 64), "DDS size out of range: " + p + " (0x4, allowed 1..16384)"},
        {dds("DXT1", 16385, 4, 1, 64), "DDS size out of range: " + p + " (16385x4, allowed 1..16384)"},
        {dds("DXT1", 256, 16, 10, 64), "DDS mip count out of range: " + p + " (10 levels, at most 9)"},
        {dds("DXT5", 8192, 8192, 0xffffffffu, 64), "DDS mip count out of range: " + p + " (4294967295 levels, at most 14)"},
        {dds("DXT5", 8192, 8192, 14, 64), "DDS mip data truncated: " + p},
        {dds("DXT1", 16384, 8192, 1, 64), "Image import failed: " + p + " : DDS image of 16384x8192 pixels is larger "
                                          "than the largest texture, 8192x8192 pixels (67108864 in all, no side over 16384)"},
        {"", "Asset empty: " + p},
    };
    for (const auto& [bytes, message] : cases) {
        test::writeFile(dir / "t.dds", bytes);
        EXPECT_EQ(errorOf(dir / "t.dds"), message);
    }
    EXPECT_EQ(errorOf(dir / "missing.dds"), "Asset open failed: " + (dir / "missing.dds").string());
    std::filesystem::create_directory(dir / "folder.dds"); // a folder opens as a stream but has no bytes
    EXPECT_EQ(errorOf(dir / "folder.dds"), "Asset open failed: " + (dir / "folder.dds").string());
    // The flip request is refused before the file is looked at.
    EXPECT_EQ(errorOf(dir / "missing.dds", true), "Compressed DDS flipY is not supported");
}

TEST(TextureImport, DdsWrittenByOtherPrograms) {
    struct Case {
        const char* file;
        TextureCompression compression;
        std::uint32_t width, height, mips;
        std::size_t bytes;
    } cases[] = {
        {"grad_bc1.dds", TextureCompression::BC1, 8, 4, 4, 5 * 8},
        {"grad_bc3.dds", TextureCompression::BC3, 8, 4, 1, 2 * 16},
        {"normal_bc5.dds", TextureCompression::BC5, 8, 8, 1, 4 * 16},
    };
    for (const auto& c : cases) {
        const TextureAsset t = TextureImporter::load(fixture(c.file), false);
        EXPECT_EQ(t.compression, c.compression) << c.file;
        EXPECT_EQ(t.width, c.width) << c.file;
        EXPECT_EQ(t.height, c.height) << c.file;
        EXPECT_EQ(t.mipCount, c.mips) << c.file;
        EXPECT_EQ(t.data.size(), c.bytes) << c.file;
    }
}

TEST(TextureImport, PngDecodesToRgba8) {
    const TextureAsset rows = TextureImporter::load(fixture("rows16.png"), false);
    EXPECT_EQ(rows.width, 2u);
    EXPECT_EQ(rows.height, 2u);
    EXPECT_EQ(rows.channels, 4u);
    EXPECT_EQ(rows.mipCount, 1u);
    EXPECT_EQ(rows.compression, TextureCompression::None);
    const PixelBytes expect = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    EXPECT_EQ(rows.data, expect); // 16-bit channels reduced to 8, first row first

    const TextureAsset flipped = TextureImporter::load(fixture("rows16.png"), true);
    EXPECT_EQ(std::vector<std::uint8_t>(flipped.data.begin(), flipped.data.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    TextureImporter::load(fixture("rows16.png"), false); // leaves the process-wide flip off again

    const TextureAsset grey = TextureImporter::load(fixture("grey.png"), false);
    ASSERT_EQ(grey.data.size(), 4u * 2u * 4u);
    for (std::size_t i = 0; i < grey.data.size(); i += 4) {
        EXPECT_EQ(grey.data[i], grey.data[i + 1]);
        EXPECT_EQ(grey.data[i], grey.data[i + 2]);
        EXPECT_NEAR(grey.data[i], 64, 3);
        EXPECT_EQ(grey.data[i + 3], 255);
    }
}

// An uncompressed TGA of 24 or 32 bits per pixel, bottom row first as most
// writers leave it; its bytes count up from `first`.
std::string tga(int width, int height, int bits, int first) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(width);
    out[14] = static_cast<char>(height);
    out[16] = static_cast<char>(bits);
    out[17] = bits == 32 ? 8 : 0;
    for (int i = 0; i < width * height * bits / 8; ++i) out += static_cast<char>((first + i) & 0xff);
    return out;
}

// The allocation hook on its own, as stb_image drives it: each case asks for
// blocks the way one decode may and ends with the pointer the decode would
// return (null for a decode that gave up). A result the target holds is taken
// with the bytes written into it; the caller's vector ends up empty when its
// block was the result and otherwise keeps the block it had, whatever the
// target grew for the decode.
TEST(TextureImport, DecodeTargetHandsOutOneBlock) {
    constexpr std::size_t kBytes = 64;
    struct Case {
        const char* what;
        std::size_t room;  // the caller's capacity
        void* (*decode)(const std::uint8_t* block);
        bool held;       // the result is the target's block
        bool inStorage;  // ... and that block is the caller's
    };
    const Case cases[] = {
        {"exact size, the caller has room", kBytes,
         [](const std::uint8_t*) { return StbDecodeTarget::allocate(kBytes); }, true, true},
        {"exact size, the caller has room to spare", 4 * kBytes,
         [](const std::uint8_t*) { return StbDecodeTarget::allocate(kBytes); }, true, true},
        {"exact size, the caller's block is too small", kBytes - 1,
         [](const std::uint8_t*) { return StbDecodeTarget::allocate(kBytes); }, true, false},
        {"a request of another size goes to the C library", kBytes,
         [](const std::uint8_t* block) {
             void* other = StbDecodeTarget::allocate(kBytes / 2);
             EXPECT_NE(other, block);
             return other;
         },
         false, false},
        {"a second request while the block is out goes to the C library", kBytes,
         [](const std::uint8_t* block) {
             void* first = StbDecodeTarget::allocate(kBytes);
             void* second = StbDecodeTarget::allocate(kBytes);
             EXPECT_EQ(first, block);
             EXPECT_NE(second, block);
             StbDecodeTarget::release(first);
             return second;
         },
         false, false},
        {"released, then handed out again", kBytes,
         [](const std::uint8_t* block) {
             void* inflate = StbDecodeTarget::allocate(kBytes);
             EXPECT_EQ(inflate, block);
             StbDecodeTarget::release(inflate);
             return StbDecodeTarget::allocate(kBytes);
         },
         true, true},
        {"reallocated smaller, it stays", kBytes,
         [](const std::uint8_t*) {
             return StbDecodeTarget::reallocate(StbDecodeTarget::allocate(kBytes), kBytes / 2);
         },
         true, true},
        {"reallocated larger, the contents move out", kBytes,
         [](const std::uint8_t* block) {
             auto* inflate = static_cast<std::uint8_t*>(StbDecodeTarget::allocate(kBytes));
             for (std::size_t i = 0; i < kBytes; ++i) inflate[i] = static_cast<std::uint8_t>(3 * i + 1);
             auto* grown = static_cast<std::uint8_t*>(StbDecodeTarget::reallocate(inflate, 4 * kBytes));
             EXPECT_NE(grown, block);
             for (std::size_t i = 0; i < kBytes; ++i) EXPECT_EQ(grown[i], static_cast<std::uint8_t>(3 * i + 1)) << i;
             return static_cast<void*>(grown);
         },
         false, false},
        {"reallocated larger, then the result takes the block again", kBytes - 1,
         [](const std::uint8_t*) {
             void* inflate = StbDecodeTarget::reallocate(StbDecodeTarget::allocate(kBytes), 4 * kBytes);
             void* result = StbDecodeTarget::allocate(kBytes);
             StbDecodeTarget::release(inflate);
             return result;
         },
         true, false},
        {"a failed decode in the caller's block", kBytes,
         [](const std::uint8_t*) {
             StbDecodeTarget::release(StbDecodeTarget::allocate(kBytes));
             return static_cast<void*>(nullptr);
         },
         false, false},
        {"a failed decode in a grown block", 0,
         [](const std::uint8_t*) {
             StbDecodeTarget::release(StbDecodeTarget::allocate(kBytes));
             return static_cast<void*>(nullptr);
         },
         false, false},
    };
    for (const Case& c : cases) {
        PixelBytes storage;
        storage.reserve(c.room);
        const std::uint8_t* block = storage.data();
        const std::uint64_t taken = StbDecodeTarget::resultsTaken();
        {
            StbDecodeTarget target(storage, kBytes);
            void* result = c.decode(c.room >= kBytes ? block : nullptr);
            EXPECT_EQ(target.holds(result), c.held) << c.what;
            if (c.held) {
                auto* written = static_cast<std::uint8_t*>(result);
                for (std::size_t i = 0; i < kBytes; ++i) written[i] = static_cast<std::uint8_t>(i);
                const PixelBytes pixels = target.take();
                EXPECT_EQ(pixels.data(), result) << c.what;
                ASSERT_EQ(pixels.size(), kBytes) << c.what;
                for (std::size_t i = 0; i < kBytes; ++i) EXPECT_EQ(pixels[i], i) << c.what;
                EXPECT_FALSE(target.holds(result)) << c.what;
            } else {
                StbDecodeTarget::release(result);
            }
        }
        EXPECT_EQ(StbDecodeTarget::resultsTaken(), taken + (c.held ? 1 : 0)) << c.what;
        if (c.inStorage) {
            EXPECT_EQ(storage.capacity(), 0u) << c.what;
        } else {
            EXPECT_EQ(storage.data(), block) << c.what;
            EXPECT_EQ(storage.capacity(), c.room) << c.what;
        }
    }
    // Without a target every block is the C library's.
    void* plain = StbDecodeTarget::allocate(kBytes);
    ASSERT_NE(plain, nullptr);
    StbDecodeTarget::release(StbDecodeTarget::reallocate(plain, 2 * kBytes));
}

// A caller's block lent to the decode: whatever its size, capacity and
// contents, the pixels come out as a decode into fresh memory gives them, and
// a block with room for the image is the one the asset's data ends up in. The
// files stb_image decodes go through its allocation hook, which says it held
// the result; PNG files are read row by row straight into the block.
TEST(TextureImport, DecodeIntoTheCallersBlock) {
    test::TempDir dir;
    test::writeFile(dir / "rgba.tga", tga(3, 2, 32, 1));
    test::writeFile(dir / "rgb.tga", tga(5, 3, 24, 100));
    const struct {
        std::filesystem::path path;
        bool flipY;
        bool viaStb;  // decoded by stb_image into the lent block
    } files[] = {
        {fixture("rows16.png"), false, false},     {fixture("rows16.png"), true, false},
        {fixture("grey.png"), false, false},       {fixture("column_rgb.png"), false, false},
        {fixture("column_rgb_padded.png"), false, false}, {dir / "rgba.tga", true, true},
        {dir / "rgba.tga", false, true},          {dir / "rgb.tga", false, true},
    };
    enum class Block { None, OneByteShort, Exact, Larger, RoomButEmpty };
    for (const auto& file : files) {
        const TextureAsset fresh = TextureImporter::load(file.path, file.flipY);
        const std::size_t bytes = fresh.data.size();
        ASSERT_EQ(bytes, std::size_t{fresh.width} * fresh.height * 4) << file.path;
        for (const Block kind : {Block::None, Block::OneByteShort, Block::Exact, Block::Larger, Block::RoomButEmpty}) {
            PixelBytes storage;
            if (kind == Block::OneByteShort) storage.assign(bytes - 1, 0xEE);
            if (kind == Block::Exact) storage.assign(bytes, 0xEE);
            if (kind == Block::Larger) storage.assign(3 * bytes, 0xEE);
            if (kind == Block::RoomButEmpty) storage.reserve(2 * bytes);
            const std::uint8_t* block = storage.data();
            const bool room = storage.capacity() >= bytes;
            const std::string what = file.path.filename().string() + (file.flipY ? " flipped" : "") + ", block " +
                                     std::to_string(static_cast<int>(kind));

            const std::uint64_t taken = StbDecodeTarget::resultsTaken();
            const TextureAsset lent = TextureImporter::load(file.path, file.flipY, storage);
            EXPECT_EQ(StbDecodeTarget::resultsTaken(), taken + (file.viaStb ? 1 : 0)) << what;
            EXPECT_EQ(lent.data, fresh.data) << what;
            EXPECT_EQ(lent.width, fresh.width) << what;
            EXPECT_EQ(lent.height, fresh.height) << what;
            EXPECT_EQ(lent.mipCount, 1u) << what;
            EXPECT_TRUE(storage.empty()) << what;
            if (room) {
                EXPECT_EQ(lent.data.data(), block) << what;
            }
        }
    }
    // The column, row by row: red and green cross, blue counts up, alpha is full.
    const TextureAsset column = TextureImporter::load(fixture("column_rgb_padded.png"), false);
    ASSERT_EQ(column.data.size(), 6u * 4u);
    for (std::size_t y = 0; y < 6; ++y) {
        EXPECT_EQ(column.data[y * 4 + 0], 40 * y) << y;
        EXPECT_EQ(column.data[y * 4 + 1], 255 - 40 * y) << y;
        EXPECT_EQ(column.data[y * 4 + 2], 7 * y) << y;
        EXPECT_EQ(column.data[y * 4 + 3], 255) << y;
    }

    // A failed decode leaves the caller its block; a DDS file does not touch it.
    // (The cut file's header is whole: the block is lent before the decode fails.)
    std::ifstream whole(fixture("column_rgb.png"), std::ios::binary);
    std::string head(33, '\0');  // signature and header chunk
    whole.read(head.data(), 33);
    test::writeFile(dir / "cut.png", head);
    test::writeFile(dir / "t.dds", dds("DXT1", 4, 4, 1, 8));
    PixelBytes storage(64, 0xEE);
    const std::uint8_t* block = storage.data();
    EXPECT_THROW(TextureImporter::load(dir / "cut.png", false, storage), std::runtime_error);
    EXPECT_THROW(TextureImporter::load(dir / "missing.png", false, storage), std::runtime_error);
    EXPECT_EQ(storage.data(), block);
    EXPECT_GE(storage.capacity(), 64u);
    // A file whose rows run out after the decoder took its 16 KiB result
    // block: the block grown for it is not kept.
    EXPECT_THROW(TextureImporter::load(fixture("short_rgba.png"), false, storage), std::runtime_error);
    EXPECT_LT(storage.capacity(), 64u * 64u * 4u);
    storage.assign(64, 0xEE);
    EXPECT_EQ(TextureImporter::load(dir / "t.dds", false, storage).data.size(), 8u);
    EXPECT_EQ(storage, PixelBytes(64, 0xEE));
}

TEST(TextureImport, ImageFailuresCarryStbImagesReason) {
    test::TempDir dir;
    EXPECT_EQ(errorOf(dir / "missing.png"), "Image import failed: " + (dir / "missing.png").string() + " : can't fopen");
    test::writeFile(dir / "broken.png", "\x89PNG\r\n\x1a\nbroken");
    const std::string message = errorOf(dir / "broken.png");
    const std::string prefix = "Image import failed: " + (dir / "broken.png").string() + " : ";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());
}

// Little- and big-endian fields of hand-made image headers.
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xff), static_cast<char>(v & 0xff)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

std::string tgaHeader(int type, std::uint32_t width, std::uint32_t height, int bits) {
    return std::string("\0\0", 2) + static_cast<char>(type) + std::string(9, '\0') + le16(width) + le16(height) +
           static_cast<char>(bits) + static_cast<char>(bits == 32 ? 8 : 0);
}

// The 54 bytes up to the pixels of a BMP with a 40-byte header.
std::string bmpHeader(std::uint32_t width, std::uint32_t height, int bits, int compression) {
    return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) + le16(bits) +
           le32(compression) + std::string(20, '\0');
}

std::string pngChunk(const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

std::string png(std::uint32_t width, std::uint32_t height, int colourType, const std::string& zlibRows) {
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", be32(width) + be32(height) + '\x08' + static_cast<char>(colourType) +
                                                      std::string(3, '\0')) +
           pngChunk("IDAT", zlibRows) + pngChunk("IEND", "");
}

// `rows` rows of `rowBytes` bytes of `value`, each after filter byte 0,
// compressed by zlib at its best.
std::string zlibRowsOf(std::uint32_t rows, std::uint32_t rowBytes, std::uint8_t value) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<std::uint8_t> row(rowBytes + 1, value);
    row[0] = 0;
    std::string out;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::uint32_t y = 0; y < rows; ++y) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// zlib's stored blocks: `bytes` zeros that inflate to as many.
std::string zlibStored(std::size_t bytes) {
    std::string out = "\x78\x01";
    while (bytes > 0) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, 65535));
        bytes -= n;
        out += static_cast<char>(bytes == 0 ? 1 : 0);
        out += le16(n) + le16(~n & 0xffff) + std::string(n, '\0');
    }
    return out;
}

std::string radianceHeader(std::uint32_t width, std::uint32_t height) {
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
}

using test::residentBytes;
using test::resetPeakMemory;

// Files whose headers claim images far larger than their bytes can fill, one
// per format the decoder recognises by content, are refused with the claim
// and the bytes present before any pixel memory is taken; formats the asset
// list does not name are not decoded at all. The last file's bytes could
// fill its claim, so the decoder takes its 32 MiB result block before it
// finds the rows missing: that block must stay untouched. Each import is
// measured by the peak of resident memory, and a caller's storage keeps the
// block it had.
TEST(TextureImport, FilesThatCannotFillTheirClaimCostNoMemory) {
    test::TempDir dir;
    const std::string tail(8, '\x11');
    const std::string pngRows = zlibStored(100);
    const struct {
        const char* file;
        std::string bytes;
        std::string reason;  // after "Image import failed: <path> : "
    } cases[] = {
        {"raw.tga", tgaHeader(2, 16384, 16384, 32) + tail,
         "TGA header claims 16384x16384 pixels, which need at least 1073741842 bytes; the file has 26"},
        {"rle.tga", tgaHeader(10, 16384, 16384, 32) + tail,
         "TGA header claims 16384x16384 pixels, which need at least 10485778 bytes; the file has 26"},
        {"cut.tga", tga(3, 2, 32, 1).substr(0, 41),
         "TGA header claims 3x2 pixels, which need at least 42 bytes; the file has 41"},
        {"raw.bmp", bmpHeader(16384, 16384, 32, 0) + tail,
         "BMP header claims 16384x16384 pixels, which need at least 1073741878 bytes; the file has 62"},
        {"rle.bmp", bmpHeader(16384, 16384, 8, 1) + tail, "BMP RLE"},
        {"top_down.bmp", bmpHeader(4096, static_cast<std::uint32_t>(-4096), 32, 0) + tail,
         "BMP header claims 4096x4096 pixels, which need at least 67108918 bytes; the file has 62"},
        {"huge.png", png(16384, 16383, 6, pngRows),
         "PNG header claims 16384x16383 pixels, which need at least 1040433 bytes; the file has " +
             std::to_string(png(16384, 16383, 6, pngRows).size())},
        {"huge.jpg", "\xff\xd8\xff\xc0" + be16(11) + '\x08' + be16(16384) + be16(16384) + std::string("\x01\x01\x11\x00", 4) + tail,
         "JPEG header claims 16384x16384 pixels, which need at least 1048591 bytes; the file has 23"},
        {"tall.hdr", radianceHeader(4, 16777216) + tail,
         "HDR header claims 4x16777216 pixels, which need at least 268435508 bytes; the file has 60"},
        {"gif.png", "GIF89a" + le16(16384) + le16(16384) + std::string(3, '\0') + tail, "unknown image type"},
        {"psd.png", "8BPS" + be16(1) + std::string(6, '\0') + be16(4) + be32(16384) + be32(16384) + be16(8) + be16(3) + tail,
         "unknown image type"},
        {"pic.png", std::string("\x53\x80\xf6\x34", 4) + std::string(84, '\0') + "PICT" + be16(16384) + be16(16384) + tail,
         "unknown image type"},
        {"pnm.png", "P6\n16384 16384\n255\n" + tail, "unknown image type"},
        {"rows_missing.png", png(4096, 2048, 6, zlibStored(32600)), "the PNG file is damaged (Not enough image data)"},
    };
    constexpr std::uint64_t kMostTouched = std::uint64_t{16} << 20;
    for (const auto& c : cases) {
        const std::filesystem::path path = dir / c.file;
        test::writeFile(path, c.bytes);
        PixelBytes storage(32, 0xEE);
        storage.reserve(64);
        const std::uint8_t* block = storage.data();
        std::string message = "no error";
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        try {
            TextureImporter::load(path, false, storage);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        const std::uint64_t peak = residentBytes("VmHWM");
        EXPECT_EQ(message, "Image import failed: " + path.string() + " : " + c.reason);
        EXPECT_LE(peak, before + kMostTouched) << c.file << ": " << (peak - before) / 1024 << " KiB touched";
        EXPECT_EQ(storage.capacity(), 64u) << c.file;
        EXPECT_EQ(storage.data(), block) << c.file;
    }
}

// Images past the largest texture (64 Mpx, no side over 16384) are refused
// from their header, however well they compress: a 1-bit grey PNG of
// 16384 x 16384 pixels is 32 KB. Nothing of the image is decoded.
TEST(TextureImport, ImagesPastTheLargestTextureAreRefusedFromTheHeader) {
    test::TempDir dir;
    const auto pngOfDepth = [](std::uint32_t width, std::uint32_t height, char depth, const std::string& rows) {
        return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", be32(width) + be32(height) + depth + std::string(4, '\0')) +
               pngChunk("IDAT", rows) + pngChunk("IEND", "");
    };
    const struct {
        const char* file;
        std::string bytes;
        const char* size;
    } cases[] = {
        {"bits.png", pngOfDepth(16384, 16384, '\x01', zlibRowsOf(16384, 2048, 0)), "16384x16384"},
        {"tall.png", pngOfDepth(8192, 8193, '\x08', zlibRowsOf(8193, 8192, 0)), "8192x8193"},
        {"wide.png", pngOfDepth(16385, 1, '\x08', zlibRowsOf(1, 16385, 0)), "16385x1"},
    };
    constexpr std::uint64_t kMostTouched = std::uint64_t{16} << 20;
    for (const auto& c : cases) {
        const std::filesystem::path path = dir / c.file;
        test::writeFile(path, c.bytes);
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        EXPECT_EQ(errorOf(path), "Image import failed: " + path.string() + " : PNG image of " + c.size +
                                     " pixels is larger than the largest texture, 8192x8192 pixels (67108864 in all, "
                                     "no side over 16384)");
        const std::uint64_t peak = residentBytes("VmHWM");
        EXPECT_LE(peak, before + kMostTouched) << c.file << ": " << (peak - before) / 1024 << " KiB touched";
    }
    // A DDS of 128 Mpx with all its blocks (64 MiB, a sparse file here) is
    // refused from its header, its blocks never read.
    const std::filesystem::path big = dir / "big.dds";
    test::writeFile(big, dds("DXT1", 16384, 8192, 1, 0));
    std::filesystem::resize_file(big, 128 + std::uint64_t{16384} * 8192 / 2);
    const std::uint64_t before = residentBytes("VmRSS");
    resetPeakMemory();
    EXPECT_EQ(errorOf(big), "Image import failed: " + big.string() + " : DDS image of 16384x8192 pixels is larger than "
                            "the largest texture, 8192x8192 pixels (67108864 in all, no side over 16384)");
    const std::uint64_t peak = residentBytes("VmHWM");
    EXPECT_LE(peak, before + kMostTouched) << (peak - before) / 1024 << " KiB touched";
}

// A JPEG frame header of `width` x `height` pixels, progressive or not, with
// one component per sampling byte (0xHV), padded with zeros to the size such
// an image needs at the best compression (two 1-bit codes a block of each
// component).
std::string jpegFrame(bool progressive, std::uint32_t width, std::uint32_t height, const std::string& sampling) {
    std::string out = std::string("\xff\xd8\xff", 3) + (progressive ? '\xc2' : '\xc0') +
                      be16(static_cast<std::uint32_t>(8 + 3 * sampling.size())) + '\x08' + be16(height) +
                      be16(width) + static_cast<char>(sampling.size());
    for (std::size_t i = 0; i < sampling.size(); ++i) out += std::string{static_cast<char>(i + 1), sampling[i], '\0'};
    out.resize(std::max<std::size_t>(out.size(), std::size_t{width} * height * sampling.size() / 256 + 64), '\0');
    return out;
}

// A JPEG whose decode would hold more than its mip chain and 64 MiB is
// refused from its frame header: libjpeg-turbo writes its result a row at a
// time, but keeps 2 bytes a sample of coefficients beside it for a
// progressive frame. Progressive colour at 8192 x 8192 would peak at 640 MiB
// (4:4:4) or 448 MiB (4:2:0); grey, baseline of any components and a
// smaller progressive image stay within and go on to the decoder.
TEST(TextureImport, JpegsThatDecodePastTheTextureBoundAreRefusedFromTheHeader) {
    test::TempDir dir;
    const struct {
        const char* what;
        std::string bytes;
        const char* refusal;  // null: not refused for its memory
    } cases[] = {
        {"progressive 4:4:4", jpegFrame(true, 8192, 8192, "\x11\x11\x11"),
         "progressive JPEG image of 8192x8192 pixels needs 640 MiB to decode (its decoder holds every coefficient "
         "until the last scan), more than the 406 MiB a texture of its size may take (its mip chain and 64 MiB); "
         "save it as a baseline JPEG"},
        {"progressive 4:2:0", jpegFrame(true, 8192, 8192, "\x22\x11\x11"),
         "progressive JPEG image of 8192x8192 pixels needs 448 MiB to decode"},
        {"baseline, four components", jpegFrame(false, 8192, 8192, "\x11\x11\x11\x11"), nullptr},
        {"progressive grey", jpegFrame(true, 8192, 8192, "\x11"), nullptr},
        {"baseline 4:4:4", jpegFrame(false, 8192, 8192, "\x11\x11\x11"), nullptr},
        {"progressive 4:4:4 of 3072 x 3072", jpegFrame(true, 3072, 3072, "\x11\x11\x11"), nullptr},
    };
    constexpr std::uint64_t kMostTouched = std::uint64_t{16} << 20;
    for (const auto& c : cases) {
        const std::filesystem::path path = dir / "t.jpg";
        test::writeFile(path, c.bytes);
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        const std::string error = errorOf(path);
        if (!c.refusal) {
            EXPECT_EQ(error.find("MiB to decode"), std::string::npos) << c.what << ": " << error;
            EXPECT_NE(error, "no error") << c.what;  // no scans: the decoder fails
            continue;
        }
        EXPECT_EQ(error.find("Image import failed: " + path.string() + " : " + c.refusal), 0u) << c.what << ": " << error;
        const std::uint64_t peak = residentBytes("VmHWM");
        EXPECT_LE(peak, before + kMostTouched) << c.what << ": " << (peak - before) / 1024 << " KiB touched";
    }
}

// HDR files of 16 x 2 pixels, each larger than the size bound, that the
// decoder could not finish: it loops forever on a run of length 0, which is
// also what it reads past a file's end, and after a row that is not
// run-length coded it reads the whole image flat. Each is refused first.
TEST(TextureImport, HdrRowsTheDecoderCannotFinishAreRefused) {
    test::TempDir dir;
    const std::string row = std::string("\x02\x02\x00\x10", 4) + "\x90\x80\x90\x40\x90\x20\x90\x81";
    const std::pair<std::string, std::string> cases[] = {
        {row + std::string("\x02\x02\x00\x10\x00", 5) + std::string(20, '\x01'), "HDR row 1 holds a run of length 0"},
        {row + std::string("\x02\x02\x00\x10\x10", 5) + std::string(7, '\x01'), "HDR pixel data ends early"},
        {row + "\x80\x80\x80\x81" + std::string(12, '\x01'), "HDR pixel data ends early"},
    };
    for (const auto& [rows, reason] : cases) {
        test::writeFile(dir / "t.hdr", radianceHeader(16, 2) + rows);
        EXPECT_EQ(errorOf(dir / "t.hdr"), "Image import failed: " + (dir / "t.hdr").string() + " : " + reason);
    }
    test::writeFile(dir / "t.hdr", radianceHeader(16, 2) + row + row);
    EXPECT_EQ(TextureImporter::load(dir / "t.hdr", false).data.size(), 16u * 2u * 4u);
}

// The HDR reader's own bounds, behind the check above: a run longer than
// what is left of its row is refused, whether repeated or literal, and
// nothing is written past the row (the ASan build sees any such write).
// A header of no width is refused before the reader.
TEST(TextureImport, HdrRunsStayWithinTheirRow) {
    test::TempDir dir;
    const std::string header = radianceHeader(16, 1);
    const std::string overlong[] = {
        std::string("\x02\x02\x00\x10", 4) + "\x90\x80\xff\x40",                  // a repeat of 127
        std::string("\x02\x02\x00\x10", 4) + "\x90\x80\x7f" + std::string(127, '\x40'),  // 127 literals
    };
    for (const std::string& rows : overlong) {
        test::writeFile(dir / "t.hdr", header + rows);
        std::FILE* file = std::fopen((dir / "t.hdr").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        PixelBytes out;
        EXPECT_EQ(readHdrPixels(file, header.size(), 16, 1, false, out, nullptr), "bad RLE data in HDR");
        EXPECT_EQ(out.size(), 16u * 4u);
        std::fclose(file);
    }
    test::writeFile(dir / "wide0.hdr", radianceHeader(0, 4) + std::string(16, '\x01'));
    EXPECT_EQ(errorOf(dir / "wide0.hdr"),
              "Image import failed: " + (dir / "wide0.hdr").string() + " : HDR header is damaged or claims no pixels");
}

// Files at their format's best compression still load: a TGA of 128-pixel
// run packets and a run-length HDR as small as the bound allows, a raw TGA
// of exactly its pixels, and a one-colour 8192 x 8192 PNG compressed by zlib
// at its best, close to deflate's limit.
TEST(TextureImport, FilesAtTheBestCompressionLoad) {
    test::TempDir dir;
    std::string rle = tgaHeader(10, 4096, 4096, 32);
    for (int packet = 0; packet < 4096 * 4096 / 128; ++packet) rle += std::string("\xff\x30\x20\x10\xff", 5);
    std::string hdr = radianceHeader(254, 2);
    for (int row = 0; row < 2; ++row) {
        hdr += std::string("\x02\x02\x00\xfe", 4);  // 254 pixels, each channel in two runs of 127
        for (const char value : {'\x80', '\x40', '\x20', '\x81'}) hdr += std::string{'\xff', value, '\xff', value};
    }
    const struct {
        const char* file;
        std::string bytes;
        std::uint32_t width, height;
        std::uint8_t pixel[4];
    } cases[] = {
        {"runs.tga", rle, 4096, 4096, {0x10, 0x20, 0x30, 0xff}},
        {"runs.hdr", hdr, 254, 2, {0xff, 0xba, 0x88, 0xff}},
        {"exact.tga", tga(1, 1, 32, 7), 1, 1, {9, 8, 7, 10}},
        {"flat.png", png(8192, 8192, 0, zlibRowsOf(8192, 8192, 0x5a)), 8192, 8192, {0x5a, 0x5a, 0x5a, 0xff}},
    };
    for (const auto& c : cases) {
        test::writeFile(dir / c.file, c.bytes);
        const TextureAsset t = TextureImporter::load(dir / c.file, false);
        EXPECT_EQ(t.width, c.width) << c.file;
        EXPECT_EQ(t.height, c.height) << c.file;
        ASSERT_EQ(t.data.size(), std::size_t{c.width} * c.height * 4) << c.file;
        std::size_t other = 0;
        for (std::size_t i = 0; i < t.data.size(); ++i) other += t.data[i] != c.pixel[i % 4];
        EXPECT_EQ(other, 0u) << c.file << ": bytes unlike the first pixel " << +t.data[0] << " " << +t.data[1] << " "
                             << +t.data[2] << " " << +t.data[3];
    }
}

// Files as small as their image allows load, and one byte less is refused
// before decoding: an OS/2 BMP (its 12-byte header keeps the bit count at
// its own place), a BMP stored top-down, an HDR row whose 128 values need
// two runs a channel (a run holds at most 127), and an HDR image stored flat
// (rows of 8 to 32767 pixels may also be run-length coded, so only the walk
// over the rows finds it short).
TEST(TextureImport, SmallestFilesLoadAndOneByteLessIsRefused) {
    test::TempDir dir;
    const std::string pixel24 = "\x30\x20\x10";
    std::string os2 = "BM" + le32(0) + le32(0) + le32(26) + le32(12) + le16(4) + le16(2) + le16(1) + le16(24);
    for (int i = 0; i < 8; ++i) os2 += pixel24;
    std::string topDown = bmpHeader(4, static_cast<std::uint32_t>(-2), 32, 0);
    for (int i = 0; i < 8; ++i) topDown += "\x30\x20\x10\xff";
    std::string runs = radianceHeader(128, 1) + std::string("\x02\x02\x00\x80", 4);
    for (const char value : {'\x80', '\x40', '\x20', '\x81'}) runs += std::string{'\xff', value, '\x81', value};
    std::string flat = radianceHeader(8, 1);
    for (int i = 0; i < 8; ++i) flat += "\x80\x40\x20\x81";
    const struct {
        const char* file;
        std::string bytes;
        std::uint32_t width, height;
        std::string shortReason;  // one byte less
    } cases[] = {
        {"os2.bmp", os2, 4, 2, "BMP header claims 4x2 pixels, which need at least 50 bytes; the file has 49"},
        {"top_down.bmp", topDown, 4, 2, "BMP header claims 4x2 pixels, which need at least 86 bytes; the file has 85"},
        {"runs.hdr", runs, 128, 1,
         "HDR header claims 128x1 pixels, which need at least " + std::to_string(runs.size()) +
             " bytes; the file has " + std::to_string(runs.size() - 1)},
        {"flat.hdr", flat, 8, 1, "HDR pixel data ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = dir / c.file;
        test::writeFile(path, c.bytes);
        std::string message = "no error";
        try {
            const TextureAsset t = TextureImporter::load(path, false);
            EXPECT_EQ(t.width, c.width);
            EXPECT_EQ(t.height, c.height);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << e.what();
        }
        test::writeFile(path, c.bytes.substr(0, c.bytes.size() - 1));
        EXPECT_EQ(errorOf(path), "Image import failed: " + path.string() + " : " + c.shortReason);
    }
}

} // namespace
} // namespace halvek
