// What a texture costs the editor at its peak on its way to the GPU: the
// decode and its mip levels run in an import worker, and taking the chain it
// sealed (decodeTextureForUpload, the editor's whole CPU side) holds at most
// the texture's RGBA8 mip chain (what its GPU image holds) plus 64 MiB,
// measured by the peak of the editor's resident memory, for each format and
// depth. The fixtures are generated here: one colour
// images of 8192 x 4096 pixels, compressed as far as their formats go, and
// a PNG and a JPEG of the largest texture, 8192 x 8192.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h> // after <cstdio>: it names FILE
#include <zlib.h>

#include "editor/world/TextureDecodeThread.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/FlatPng.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"

namespace halvek::test {
namespace {

constexpr std::uint64_t kWorkingBytes = std::uint64_t{64} << 20;

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)}; }

// A run-length Radiance file: each row's channels in runs of 127.
std::string flatHdr(std::uint32_t width, std::uint32_t height) {
    std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                      std::to_string(width) + "\n";
    std::string row = std::string("\x02\x02", 2) + static_cast<char>(width >> 8) + static_cast<char>(width & 0xff);
    for (const char value : {'\x80', '\x40', '\x20', '\x81'}) {
        for (std::uint32_t done = 0; done < width; done += 127) {
            row += static_cast<char>(128 + std::min<std::uint32_t>(127, width - done));
            row += value;
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) out += row;
    return out;
}

// A run-length TGA of 32-bit pixels in packets of 128.
std::string flatTga(std::uint32_t width, std::uint32_t height) {
    std::string out = std::string("\0\0\x0a", 3) + std::string(9, '\0') + le16(width) + le16(height) + "\x20\x08";
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height / 128; ++i) out += std::string("\xff\x30\x20\x10\xff", 5);
    return out;
}

// A baseline JPEG of one colour, three components.
std::string flatJpeg(std::uint32_t width, std::uint32_t height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t{width} * 3, 0x5a);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < height) jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

struct MemoryCase {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
    std::function<std::string(std::uint32_t, std::uint32_t)> bytes;
};

// Decodes each case as the editor's decode threads do and holds the peak of
// resident memory over what was resident before to the chain plus 64 MiB.
void expectPeakWithinTheChain(const std::vector<MemoryCase>& cases) {
    ImportWorkers workers;
    TempDir dir;
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::uint64_t chain = rgbaChainBytes(c.width, c.height);
        writeFile(dir / c.file, c.bytes(c.width, c.height));
        const std::atomic<bool> cancel = false;
        const std::uint64_t before = residentBytes("VmRSS");
        resetPeakMemory();
        DecodedTexture done = decodeTextureForUpload(workers, (dir / c.file).string(), cancel);
        const std::uint64_t peak = residentBytes("VmHWM");
        ASSERT_TRUE(done.error.empty()) << done.error;
        EXPECT_EQ(done.data.width, static_cast<std::int32_t>(c.width));
        EXPECT_EQ(done.data.height, static_cast<std::int32_t>(c.height));
        EXPECT_EQ(done.data.byteCount(), chain);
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

TEST(TextureDecodeMemory, PeakIsTheMipChainPlusWorkingMemory) {
    const auto png = [](int colour, int depth, bool interlaced) {
        return [=](std::uint32_t width, std::uint32_t height) { return flatPng(width, height, colour, depth, interlaced); };
    };
    expectPeakWithinTheChain({
        {"grey1.png", 8192, 4096, png(0, 1, false)},
        {"rgba8.png", 8192, 4096, png(6, 8, false)},
        {"rgb8.png", 8192, 4096, png(2, 8, false)},
        {"rgba16.png", 8192, 4096, png(6, 16, false)},
        {"rgba16_interlaced.png", 8192, 4096, png(6, 16, true)},
        {"rgb8_interlaced.png", 8192, 4096, png(2, 8, true)},
        {"image.hdr", 8192, 4096, flatHdr},
        {"runs.tga", 8192, 4096, flatTga},
        {"image.jpg", 8192, 4096, flatJpeg},
    });
}

// The largest texture the editor takes: its chain is about twice the one
// above, and the working memory stays the same 64 MiB.
TEST(TextureDecodeMemory, PeakOfTheLargestTextureIsItsChainPlusWorkingMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed pieces resident";
#endif
    expectPeakWithinTheChain({
        {"largest.png", 8192, 8192, [](std::uint32_t width, std::uint32_t height) { return flatPng(width, height, 2, 8, false); }},
        {"largest.jpg", 8192, 8192, flatJpeg},
    });
}

} // namespace
} // namespace halvek::test
