// The engine's own readers and its use of stb_image against stb_image's own
// RGBA8 decode: PNG files of every colour type and depth, plain and
// interlaced, with and without transparency, filtered with every filter, and
// the TGA, BMP and JPEG files stb_image decodes in their own channel count
// (widened to RGBA8 in place afterwards), give the bytes stb_image gives,
// flipped or not; a broken PNG fails with a reason, and a cancelled read stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image.h>
#include <zlib.h>

#include "engine/assets/import/PngRowReader.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// Four bytes with the most significant first, as PNG stores lengths, sizes and CRCs; 37 gives 00
// 00 00 25.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
            static_cast<char>(v & 0xff)};
}

// The length counts only the data. The CRC-32 covers the type and the data but not the length, as
// PNG requires; zlib's crc32 starts here from 0.
std::string chunk(const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// One PNG layout to generate; the test gives every case three sizes and both flip settings.
struct PngCase {
    const char* what;
    int colour;  // PNG colour type
    // Bits per sample: 1, 2, 4, 8 or 16, paired with colour types as PNG allows.
    int depth;
    bool interlaced;
    bool transparent;  // a tRNS chunk (palette alphas, or a key colour)
};

// Samples per pixel: 3 for RGB (2), 2 for grey with alpha (4), 4 for RGBA (6). Grey (0) and
// palette (3) take 1, a palette index being a single sample.
int channelsOf(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// A width x height image of that kind: samples from a fixed pseudo-random
// walk, each row under filter (row % 5), passes as Adam7 orders them.
std::string makePng(const PngCase& c, std::uint32_t width, std::uint32_t height) {
    const int channels = channelsOf(c.colour);
    // The largest sample value, e.g. 15 at depth 4 or 65535 at depth 16.
    const std::uint32_t maxSample = (1u << c.depth) - 1;
    std::uint32_t seed = 12345;
    // A fixed seed, so the same case and size always give the same bytes.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Samples of the whole image first, so both pass orders read the same.
    std::vector<std::uint32_t> samples(std::size_t{width} * height * channels);
    for (auto& s : samples) s = next() % (maxSample + 1);
    // Some pixels take the key colour, so that transparency shows.
    const std::uint32_t keyGrey = std::min<std::uint32_t>(1, maxSample);
    if (c.transparent && (c.colour == 0 || c.colour == 2)) {
        // Every third pixel gets the key value in all of its channels, so stb_image has pixels to
        // make transparent.
        for (std::size_t p = 0; p < samples.size() / channels; p += 3) {
            for (int k = 0; k < channels; ++k) samples[p * channels + k] = keyGrey;
        }
    }
    std::string raw;
    // Bytes per whole pixel, which the filters use as the distance to the "left" byte. Depths
    // below 8 count as 1: grey at depth 2 gives 2/8 = 0, raised to 1; RGB at depth 16 gives 6.
    const std::size_t bpp = std::max(1, c.depth * channels / 8);
    auto addRow = [&](const std::vector<std::uint32_t>& rowSamples, std::vector<std::uint8_t>& previous, int filter) {
        // Rows are rounded up to whole bytes. Sub-byte samples pack from the high bits: at depth
        // 2, sample 1 sits at bit 2 and is shifted left by 8 - 2 - 2 = 4.
        std::vector<std::uint8_t> bytes((rowSamples.size() * c.depth + 7) / 8, 0);
        for (std::size_t i = 0; i < rowSamples.size(); ++i) {
            if (c.depth == 16) {
                bytes[i * 2] = static_cast<std::uint8_t>(rowSamples[i] >> 8);
                bytes[i * 2 + 1] = static_cast<std::uint8_t>(rowSamples[i]);
            } else {
                const std::size_t bit = i * c.depth;
                bytes[bit / 8] |= static_cast<std::uint8_t>(rowSamples[i] << (8 - c.depth - bit % 8));
            }
        }
        // At a pass's first row, previous is empty and becomes all zeros, the row PNG assumes
        // above the first one.
        previous.resize(bytes.size(), 0);
        raw += static_cast<char>(filter);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // For the first bpp bytes, left and upLeft are taken as 0, as PNG defines.
            const int left = i >= bpp ? bytes[i - bpp] : 0, up = previous[i], upLeft = i >= bpp ? previous[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = left; break;
                case 2: predicted = up; break;
                case 3: predicted = (left + up) / 2; break;
                case 4: {
                    // The Paeth predictor: the neighbour closest to left + up - upLeft, with ties
                    // going to left, then up.
                    const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up),
                              pc = std::abs(p - upLeft);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                    break;
                }
                default: break;
            }
            // Each stored byte is the real byte minus the prediction, mod 256, and the decoder
            // adds the prediction back.
            raw += static_cast<char>((bytes[i] - predicted) & 0xff);
        }
        previous = bytes;
    };
    // The seven Adam7 passes, each as x start, y start, x step, y step.
    const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // A plain image is one pass with step 1, so both paths share the loop.
    const std::uint32_t whole[1][4] = {{0, 0, 1, 1}};
    const auto* order = c.interlaced ? passes : whole;
    int rowNumber = 0;
    for (int p = 0; p < (c.interlaced ? 7 : 1); ++p) {
        const auto [x0, y0, dx, dy] = std::tuple(order[p][0], order[p][1], order[p][2], order[p][3]);
        std::vector<std::uint8_t> previous;
        for (std::uint32_t y = y0; y < height; y += dy) {
            std::vector<std::uint32_t> row;
            for (std::uint32_t x = x0; x < width; x += dx) {
                for (int k = 0; k < channels; ++k) row.push_back(samples[(std::size_t{y} * width + x) * channels + k]);
            }
            // A pass whose start column lies beyond the width has no pixels and writes no rows. At
            // width 1, for instance, the pass starting at x = 4 is empty.
            if (row.empty()) break;
            // The row count runs across passes, so filters 0 to 4 cycle through every row of the
            // file.
            addRow(row, previous, rowNumber++ % 5);
        }
    }
    // compressBound is the worst-case size; the buffer is cut to the real size afterwards.
    std::string compressed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(compressed.size());
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
                       reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
              Z_OK);
    compressed.resize(size);

    std::string out = "\x89PNG\r\n\x1a\n";
    // The 13 IHDR bytes are width, height, depth, colour type, compression and filter method 0,
    // then the interlace flag.
    out += chunk("IHDR", be32(width) + be32(height) + static_cast<char>(c.depth) + static_cast<char>(c.colour) +
                             std::string(2, '\0') + static_cast<char>(c.interlaced ? 1 : 0));
    if (c.colour == 3) {
        std::string palette;
        // The palette gets maxSample + 1 entries, so every index a sample can take has a colour.
        for (std::uint32_t i = 0; i <= maxSample; ++i) palette += {static_cast<char>(i * 7), static_cast<char>(255 - i), static_cast<char>(i * 3)};
        out += chunk("PLTE", palette);
        if (c.transparent) {
            std::string alphas;
            // The palette tRNS is shorter than the palette; entries past its end are opaque.
            for (std::uint32_t i = 0; i <= maxSample / 2; ++i) alphas += static_cast<char>(i * 40);
            out += chunk("tRNS", alphas);
        }
    } else if (c.transparent) {
        std::string key;
        // The key colour is one 16-bit big-endian value per channel: high byte 0, low byte
        // keyGrey. Grey has one value, RGB three.
        for (int k = 0; k < (c.colour == 2 ? 3 : 1); ++k) key += std::string{'\0', static_cast<char>(keyGrey)};
        out += chunk("tRNS", key);
    }
    // The 17 bytes include the NUL between keyword and text. This ancillary chunk must be skipped.
    out += chunk("tEXt", std::string("Comment\0ancillary", 17));
    // The rows split over two data chunks.
    const std::size_t half = compressed.size() / 2;
    // The compressed stream is split over two IDAT chunks; readers must join them into one zlib
    // stream.
    out += chunk("IDAT", compressed.substr(0, half)) + chunk("IDAT", compressed.substr(half));
    out += chunk("IEND", "");
    return out;
}

// The expected bytes come from stbi_load_from_memory asked for 4 channels, with the same flip
// setting.
TEST(PngRowReader, DecodesAsStbImageDoes) {
    const PngCase cases[] = {
        {"grey 1", 0, 1, false, false},      {"grey 2", 0, 2, true, false},     {"grey 4", 0, 4, false, true},
        {"grey 8", 0, 8, true, true},        {"grey 16", 0, 16, false, true},   {"rgb 8", 2, 8, false, false},
        {"rgb 8 key", 2, 8, true, true},     {"rgb 16", 2, 16, true, false},    {"rgb 16 key", 2, 16, false, true},
        {"palette 1", 3, 1, true, false},    {"palette 2", 3, 2, false, true},  {"palette 4", 3, 4, true, true},
        {"palette 8", 3, 8, false, true},    {"grey alpha 8", 4, 8, true, false}, {"grey alpha 16", 4, 16, false, false},
        {"rgba 8", 6, 8, false, false},      {"rgba 8 interlaced", 6, 8, true, false},
        {"rgba 16", 6, 16, false, false},    {"rgba 16 interlaced", 6, 16, true, false},
    };
    test::TempDir dir;
    for (const PngCase& c : cases) {
        // Sizes that leave Adam7 passes empty or one pixel wide, and a wider one.
        for (const auto& [width, height] : {std::pair{1u, 1u}, std::pair{3u, 2u}, std::pair{37u, 23u}}) {
            for (const bool flip : {false, true}) {
                const std::string what = std::string(c.what) + " " + std::to_string(width) + "x" +
                                         std::to_string(height) + (flip ? " flipped" : "");
                const std::string bytes = makePng(c, width, height);
                // The flip setting is per thread. It is put back to 0 after the loops so later
                // tests on this thread start unflipped.
                stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0);
                int w = 0, h = 0, n = 0;
                stbi_uc* expected = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                          static_cast<int>(bytes.size()), &w, &h, &n, 4);
                ASSERT_NE(expected, nullptr) << what << ": " << stbi_failure_reason();
                const std::vector<std::uint8_t> want(expected, expected + std::size_t{width} * height * 4);
                stbi_image_free(expected);
                test::writeFile(dir / "t.png", bytes);
                const TextureAsset got = TextureImporter::load(dir / "t.png", flip);
                EXPECT_EQ(got.width, width) << what;
                EXPECT_EQ(got.height, height) << what;
                EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()), want) << what;
            }
        }
    }
    stbi_set_flip_vertically_on_load_thread(0);
}

// Files of one, two, three and four channels as ImageMagick writes them.
TEST(PngRowReader, OtherFormatsWidenAsStbImageConverts) {
    // The files are made by running ImageMagick's convert, which must succeed for each one.
    test::TempDir dir;
    const std::string source = "-size 37x23 -seed 3 plasma: ";
    const std::pair<const char*, std::string> files[] = {
        {"grey.tga", source + "-colorspace Gray -type Grayscale"},
        {"rgb.tga", source},
        {"rgb_rle.tga", source + "-compress RLE"},
        {"rgba.tga", source + "-alpha set -channel A -evaluate set 40% +channel"},
        {"rgb.bmp", source + "-type TrueColor BMP3:"},
        {"rgba.bmp", source + "-alpha set -channel A -evaluate set 40% +channel -type TrueColorAlpha BMP:"},
        {"grey.jpg", source + "-colorspace Gray"},
        {"rgb.jpg", source},
        {"grey_progressive.jpg", source + "-colorspace Gray -interlace JPEG"},
        {"rgb_progressive.jpg", source + "-sampling-factor 1x1 -interlace JPEG"},
    };
    for (const auto& [name, options] : files) {
        const std::filesystem::path path = dir / name;
        std::string command = "convert " + options;
        // Options ending in ":" end in a format prefix, so the path follows it directly; otherwise
        // the path is quoted on its own.
        if (options.ends_with(":")) command += path.string();
        else command += " '" + path.string() + "'";
        ASSERT_EQ(test::runCommand(command).exitCode, 0) << command;
        for (const bool flip : {false, true}) {
            stbi_set_flip_vertically_on_load_thread(flip ? 1 : 0);
            int w = 0, h = 0, n = 0;
            stbi_uc* expected = stbi_load(path.c_str(), &w, &h, &n, 4);
            ASSERT_NE(expected, nullptr) << name << ": " << stbi_failure_reason();
            // stb_image reports its own size here, and asking for 4 channels gives w * h * 4
            // bytes.
            const std::vector<std::uint8_t> want(expected, expected + std::size_t(w) * h * 4);
            stbi_image_free(expected);
            const TextureAsset got = TextureImporter::load(path, flip);
            EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()), want) << name << (flip ? " flipped" : "");
        }
    }
    stbi_set_flip_vertically_on_load_thread(0);
}

TEST(PngRowReader, BrokenFilesFailAndACancelledReadStops) {
    // The first 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk, so each broken case
    // keeps a valid header.
    const std::string good = makePng({"rgba", 6, 8, false, false}, 37, 23);
    const std::string ihdrEnd = good.substr(0, 33);
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"rows cut", good.substr(0, good.size() - 30), "not enough pixels"},
        {"no data", ihdrEnd + chunk("IEND", ""), "no IDAT"},
        {"bad filter", ihdrEnd + chunk("IDAT", [] {
             // One row of the 37-wide RGBA image: a filter byte plus 148 sample bytes. Filter 7
             // lies outside 0 to 4.
             std::string raw(1 + 37 * 4, '\0');
             raw[0] = 7;
             // 256 bytes is enough room to compress this 149-byte row of zeros and one 7.
             std::string z(256, '\0');
             uLongf size = 256;
             compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      static_cast<uLong>(raw.size()));
             return z.substr(0, size);
         }()) + chunk("IEND", ""),
         "invalid filter"},
        {"not zlib", ihdrEnd + chunk("IDAT", std::string(40, '\x55')) + chunk("IEND", ""), "bad zlib data"},
        {"unknown critical chunk", ihdrEnd + chunk("ABCD", "") + good.substr(33), "PNG not supported: unknown PNG chunk type"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        test::writeFile(dir / "t.png", c.bytes);
        std::string message = "no error";
        try {
            TextureImporter::load(dir / "t.png", false);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        // The reason follows the path after " : ".
        EXPECT_EQ(message, "Image import failed: " + (dir / "t.png").string() + " : " + c.reason) << c.what;
    }

    test::writeFile(dir / "t.png", good);
    std::FILE* file = std::fopen((dir / "t.png").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The flag is set before the call. readPngRows hands back the cancellation as its error value
    // instead of throwing, and the test closes the file itself.
    const std::atomic<bool> cancel = true;
    PixelBytes out;
    EXPECT_EQ(readPngRows(file, false, out, &cancel).error, "Image import cancelled");
    std::fclose(file);
}

} // namespace
} // namespace halvek
