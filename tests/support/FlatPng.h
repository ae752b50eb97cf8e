// PNG files of one grey level made in a test, of any size, colour type, bit
// depth and interlacing, compressed as far as deflate goes: an 8192 x 8192
// image is some 50 KB, so a test can write the largest texture the editor
// takes in no time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace halvek::test {

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
            static_cast<char>(v & 0xff)};
}

inline std::string pngChunk(const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A PNG of one grey level in every channel; interlaced ones carry each
// Adam7 pass's rows in turn.
inline std::string flatPng(std::uint32_t width, std::uint32_t height, int colour, int depth, bool interlaced) {
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> passes;  // rows and pixels per row
    if (interlaced) {
        const std::uint32_t adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& a : adam7)
            passes.emplace_back((height - a[1] + a[3] - 1) / a[3], (width - a[0] + a[2] - 1) / a[2]);
    } else {
        passes.emplace_back(height, width);
    }
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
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
           pngChunk("IHDR", be32(width) + be32(height) + static_cast<char>(depth) + static_cast<char>(colour) +
                                std::string(2, '\0') + static_cast<char>(interlaced ? 1 : 0)) +
           pngChunk("IDAT", compressed) + pngChunk("IEND", "");
}

}  // namespace halvek::test
