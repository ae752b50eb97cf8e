// What a texture costs the editor at its peak on its way to the GPU: the
// decode and its mip levels run in an import worker, and taking the chain it
// sealed (decodeTextureForUpload, the editor's whole CPU side) holds at most
// the texture's RGBA8 mip chain (what its GPU image holds) plus 64 MiB,
// measured by the peak of the editor's resident memory, for each format and
// depth. The fixtures are generated here: one colour
// images of 8192 x 4096 pixels, compressed as far as their formats go.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <zlib.h>

#include "editor/world/TextureDecodeThread.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

constexpr std::uint32_t kWidth = 8192;
constexpr std::uint32_t kHeight = 4096;
constexpr std::uint64_t kWorkingBytes = std::uint64_t{64} << 20;

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
            static_cast<char>(v & 0xff)};
}
std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }

std::string pngChunk(const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A PNG of one grey level in every channel; interlaced ones carry each
// Adam7 pass's rows in turn.
std::string flatPng(int colour, int depth, bool interlaced) {
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> passes;  // rows and pixels per row
    if (interlaced) {
        const std::uint32_t adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& a : adam7)
            passes.emplace_back((kHeight - a[1] + a[3] - 1) / a[3], (kWidth - a[0] + a[2] - 1) / a[2]);
    } else {
        passes.emplace_back(kHeight, kWidth);
    }
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    std::string compressed;
    std::vector<std::uint8_t> out(1 << 16);
    for (std::size_t p = 0; p < passes.size(); ++p) {
        const auto [rows, pixels] = passes[p];
        std::vector<std::uint8_t> row(1 + (std::size_t{pixels} * channels * depth + 7) / 8, 0x5a);
        row[0] = 0;
        for (std::uint32_t y = 0; y < rows; ++y) {
            z.next_in = row.data();
            z.avail_in = static_cast<uInt>(row.size());
            const bool last = p + 1 == passes.size() && y + 1 == rows;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
    }
    deflateEnd(&z);
    return "\x89PNG\r\n\x1a\n" +
           pngChunk("IHDR", be32(kWidth) + be32(kHeight) + static_cast<char>(depth) + static_cast<char>(colour) +
                                std::string(2, '\0') + static_cast<char>(interlaced ? 1 : 0)) +
           pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

// A run-length Radiance file: each row's channels in runs of 127.
std::string flatHdr() {
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(kHeight) + " +X " +
                      std::to_string(kWidth) + "\n";
    std::string row = std::string("\x02\x02", 2) + static_cast<char>(kWidth >> 8) + static_cast<char>(kWidth & 0xff);
    for (const char value : {'\x80', '\x40', '\x20', '\x81'}) {
        for (std::uint32_t done = 0; done < kWidth; done += 127) {
            row += static_cast<char>(128 + std::min<std::uint32_t>(127, kWidth - done));
            row += value;
        }
    }
    for (std::uint32_t y = 0; y < kHeight; ++y) out += row;
    return out;
}

// A run-length TGA of 32-bit pixels in packets of 128.
std::string flatTga() {
    std::string out = std::string("\0\0\x0a", 3) + std::string(9, '\0') + le16(kWidth) + le16(kHeight) + "\x20\x08";
    for (std::uint64_t i = 0; i < std::uint64_t{kWidth} * kHeight / 128; ++i) out += std::string("\xff\x30\x20\x10\xff", 5);
    return out;
}

TEST(TextureDecodeMemory, PeakIsTheMipChainPlusWorkingMemory) {
    const struct {
        const char* file;
        std::function<std::string()> bytes;
    } cases[] = {
        {"grey1.png", [] { return flatPng(0, 1, false); }},
        {"rgba8.png", [] { return flatPng(6, 8, false); }},
        {"rgb8.png", [] { return flatPng(2, 8, false); }},
        {"rgba16.png", [] { return flatPng(6, 16, false); }},
        {"rgba16_interlaced.png", [] { return flatPng(6, 16, true); }},
        {"rgb8_interlaced.png", [] { return flatPng(2, 8, true); }},
        {"image.hdr", flatHdr},
        {"runs.tga", flatTga},
    };
    const std::uint64_t chain = rgbaChainBytes(kWidth, kHeight);
    ImportWorkers workers;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(dir / c.file, c.bytes());
        const std::atomic<bool> cancel = false;
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        DecodedTexture done = decodeTextureForUpload(workers, (dir / c.file).string(), cancel);
        const std::uint64_t peak = residentBytes("VmHWM");
        ASSERT_TRUE(done.error.empty()) << done.error;
        EXPECT_EQ(done.data.width, static_cast<std::int32_t>(kWidth));
        EXPECT_EQ(done.data.pixels.size(), chain);
        std::cout << c.file << ": peak " << (peak - before) / (1024 * 1024) << " MiB over the "
                  << chain / (1024 * 1024) << " MiB chain\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (A sanitizer's allocator keeps freed pieces resident.)
        EXPECT_LE(peak, before + chain + kWorkingBytes) << (peak - before) / (1024 * 1024) << " MiB touched";
#else
        (void)peak;
        (void)before;
#endif
    }
}

} // namespace
} // namespace halvek::test
