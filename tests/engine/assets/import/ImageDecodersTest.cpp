// Each image format through its decoder, against what its pixels are: PNG
// files of every colour type and depth, plain and interlaced, with and
// without transparency, filtered with every filter, give the RGBA8 the
// format defines (libpng's expansion: grey scaled up by bit replication,
// 16-bit samples cut to their high byte, a key colour or palette alpha as
// transparency); JPEG files give what libjpeg-turbo gives ImageMagick; TGA
// and BMP files what stb_image gives in RGBA8, right-to-left TGAs turned
// round; damaged PNGs are refused as libpng refuses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb_image.h>
#include <zlib.h>

#include "ImportTestSupport.h"
#include "engine/assets/import/PngDecoder.h"
#include "engine/assets/import/TextureImporter.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// Packs a value as four big-endian bytes, the order PNG uses for chunk lengths, checksums and the
// IHDR width and height; 37 gives the bytes 00 00 00 25.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xff), static_cast<char>(v >> 8 & 0xff),
            static_cast<char>(v & 0xff)};
}

// Builds one PNG chunk: a length that counts only the data, then the type and the data, then a
// zlib crc32 over the type and data together; an empty IEND comes out as 12 bytes.
std::string chunk(const std::string& kind, const std::string& data) {
    const std::string body = kind + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// One PNG variant for makePng: colour type 0, 2, 3, 4 or 6 with a bit depth that type allows, plus
// the interlace flag and whether to write a tRNS chunk.
struct PngCase {
    const char* what;
    int colour;  // PNG colour type
    int depth;
    bool interlaced;
    bool transparent;  // a tRNS chunk (palette alphas, or a key colour)
};

// Samples per pixel: 3 for RGB (2), 2 for grey with alpha (4), 4 for RGBA (6), and 1 for grey (0)
// and palette indices (3).
int channelsOf(int colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// A width x height image of that kind: samples from a fixed pseudo-random
// walk, each row under filter (row % 5), passes as Adam7 orders them.
// `expected` receives its pixels in RGBA8, top row first.
std::string makePng(const PngCase& c, std::uint32_t width, std::uint32_t height,
                    std::vector<std::uint8_t>* expected = nullptr) {
    // For palette images maxSample is also the highest index, so the palette gets 2^depth entries:
    // depth 4 gives 15 and 16 entries, depth 16 gives 65535.
    const int channels = channelsOf(c.colour);
    const std::uint32_t maxSample = (1u << c.depth) - 1;
    std::uint32_t seed = 12345;
    // A linear congruential walk with its low bits dropped; the seed is reset on each call, so a
    // case always produces the same pixels.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Samples of the whole image first, so both pass orders read the same.
    std::vector<std::uint32_t> samples(std::size_t{width} * height * channels);
    // The modulus is maxSample + 1, so depth 1 gives only 0 or 1 and depth 16 gives the full range
    // 0..65535.
    for (auto& s : samples) s = next() % (maxSample + 1);
    // Some pixels take the key colour, so that transparency shows.
    const std::uint32_t keyGrey = std::min<std::uint32_t>(1, maxSample);
    if (c.transparent && (c.colour == 0 || c.colour == 2)) {
        // Every third pixel (0, 3, 6, ...) gets the key value in all its channels; palette images
        // get their transparency from tRNS alphas instead.
        for (std::size_t p = 0; p < samples.size() / channels; p += 3) {
            for (int k = 0; k < channels; ++k) samples[p * channels + k] = keyGrey;
        }
    }
    if (expected != nullptr) {
        expected->clear();
        // Grey below 8 bits is scaled by replicating its bits; 16 bits keep their high byte.
        const auto eight = [&](std::uint32_t v) {
            if (c.depth == 16) return static_cast<std::uint8_t>(v >> 8);
            return static_cast<std::uint8_t>(v * 255 / maxSample);
        };
        for (std::size_t p = 0; p < samples.size() / channels; ++p) {
            const std::uint32_t* px = &samples[p * channels];
            std::uint8_t rgba[4] = {0, 0, 0, 255};
            switch (c.colour) {
                case 0: rgba[0] = rgba[1] = rgba[2] = eight(px[0]); break;
                case 2: for (int k = 0; k < 3; ++k) rgba[k] = eight(px[k]); break;
                // The colour comes from the same formula that fills PLTE, and both are cut to 8
                // bits the same way, so index 100 gives 700 & 0xff = 188 in both places.
                case 3:
                    rgba[0] = static_cast<std::uint8_t>(px[0] * 7);
                    rgba[1] = static_cast<std::uint8_t>(255 - px[0]);
                    rgba[2] = static_cast<std::uint8_t>(px[0] * 3);
                    // Only indices up to maxSample/2 have tRNS entries; higher indices stay
                    // opaque. At depth 2 indices 0 and 1 get alphas 0 and 40, and indices 2 and 3
                    // keep 255.
                    if (c.transparent && px[0] <= maxSample / 2) rgba[3] = static_cast<std::uint8_t>(px[0] * 40);
                    break;
                case 4: rgba[0] = rgba[1] = rgba[2] = eight(px[0]); rgba[3] = eight(px[1]); break;
                default: for (int k = 0; k < 4; ++k) rgba[k] = eight(px[k]); break;
            }
            // The key is compared at full sample depth, so a 16-bit pixel matches only when all
            // its samples equal 1. A random pixel that happens to match is also made transparent,
            // as a decoder would do.
            if (c.transparent && (c.colour == 0 || c.colour == 2)) {
                bool key = true;
                for (int k = 0; k < channels; ++k) key = key && px[k] == keyGrey;
                if (key) rgba[3] = 0;
            }
            expected->insert(expected->end(), rgba, rgba + 4);
        }
    }
    // raw holds the filtered scanlines, each starting with its filter-type byte; this is the
    // stream that zlib compresses into IDAT.
    std::string raw;
    // The filter's byte distance to the pixel on the left: 8 for RGBA16, 3 for RGB8, and at least
    // 1 when a pixel is smaller than a byte (a 2-bit grey pixel gives 0, raised to 1).
    const std::size_t bpp = std::max(1, c.depth * channels / 8);
    auto addRow = [&](const std::vector<std::uint32_t>& rowSamples, std::vector<std::uint8_t>& previous, int filter) {
        // Samples are packed most significant bit first, and the row is rounded up to whole bytes:
        // 3 samples at depth 2 need 6 bits, so 1 byte, with sample 1 shifted left by 8-2-2 = 4.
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
        // At the start of a pass previous is empty, so it is padded with zeros; the first row then
        // sees up = 0, as PNG's filters expect.
        previous.resize(bytes.size(), 0);
        raw += static_cast<char>(filter);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The predictors read unfiltered bytes, from this row and from the row above, which is
            // what a decoder rebuilds before it undoes the filter.
            const int left = i >= bpp ? bytes[i - bpp] : 0, up = previous[i], upLeft = i >= bpp ? previous[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 1: predicted = left; break;
                case 2: predicted = up; break;
                case 3: predicted = (left + up) / 2; break;
                case 4: {
                    // Paeth picks whichever of left, up and upLeft is closest to left+up-upLeft,
                    // and on a tie prefers left first and then up, in the order the format fixes.
                    const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up),
                              pc = std::abs(p - upLeft);
                    predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
                    break;
                }
                default: break;
            }
            // The stored byte is the difference modulo 256; the decoder adds the prediction back.
            raw += static_cast<char>((bytes[i] - predicted) & 0xff);
        }
        previous = bytes;
    };
    // Adam7 as {x0, y0, dx, dy} for each of the seven passes: the first pass takes every eighth
    // pixel of every eighth row, and the last takes every odd row whole.
    const std::uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const std::uint32_t whole[1][4] = {{0, 0, 1, 1}};
    // A plain image is written as one pass that starts at the origin and steps one pixel in each
    // direction.
    const auto* order = c.interlaced ? passes : whole;
    // The filter number keeps counting across passes, so it cycles 0..4 through the whole stream
    // instead of starting again at each pass.
    int rowNumber = 0;
    for (int p = 0; p < (c.interlaced ? 7 : 1); ++p) {
        const auto [x0, y0, dx, dy] = std::tuple(order[p][0], order[p][1], order[p][2], order[p][3]);
        // Each pass is its own small image, so its first row must predict from zeros, not from the
        // last row of the pass before.
        std::vector<std::uint8_t> previous;
        for (std::uint32_t y = y0; y < height; y += dy) {
            std::vector<std::uint32_t> row;
            for (std::uint32_t x = x0; x < width; x += dx) {
                for (int k = 0; k < channels; ++k) row.push_back(samples[(std::size_t{y} * width + x) * channels + k]);
            }
            // A pass whose x0 lies beyond the width has no pixels, so it writes no rows at all, as
            // PNG requires. At width 1 the passes with x0 of 4, 2 or 1 are skipped.
            if (row.empty()) break;
            addRow(row, previous, rowNumber++ % 5);
        }
    }
    // compressBound gives the largest size the output can reach; the buffer is then cut to the
    // size compress reports.
    std::string compressed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(compressed.size());
    // This uses EXPECT because gtest's ASSERT macros only work in functions that return void.
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
                       reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
              Z_OK);
    compressed.resize(size);

    std::string out = "\x89PNG\r\n\x1a\n";
    // IHDR's 13 bytes: width, height, depth, colour type, then compression and filter method 0,
    // then interlace method 1 (Adam7) or 0.
    out += chunk("IHDR", be32(width) + be32(height) + static_cast<char>(c.depth) + static_cast<char>(c.colour) +
                             std::string(2, '\0') + static_cast<char>(c.interlaced ? 1 : 0));
    if (c.colour == 3) {
        std::string palette;
        // PLTE is written before tRNS and IDAT, the order the format requires.
        for (std::uint32_t i = 0; i <= maxSample; ++i) palette += {static_cast<char>(i * 7), static_cast<char>(255 - i), static_cast<char>(i * 3)};
        out += chunk("PLTE", palette);
        if (c.transparent) {
            std::string alphas;
            // There are maxSample/2 + 1 alphas, fewer than the palette's entries; depth 1 writes a
            // single alpha, 0, for index 0.
            for (std::uint32_t i = 0; i <= maxSample / 2; ++i) alphas += static_cast<char>(i * 40);
            out += chunk("tRNS", alphas);
        }
    } else if (c.transparent) {
        std::string key;
        // A tRNS key always uses two big-endian bytes per channel, whatever the bit depth, so each
        // channel is written as 00 then the key value.
        for (int k = 0; k < (c.colour == 2 ? 3 : 1); ++k) key += std::string{'\0', static_cast<char>(keyGrey)};
        out += chunk("tRNS", key);
    }
    // The length 17 is given so the NUL between keyword and text is kept instead of ending the
    // literal.
    out += chunk("tEXt", std::string("Comment\0ancillary", 17));
    // The rows split over two data chunks.
    const std::size_t half = compressed.size() / 2;
    out += chunk("IDAT", compressed.substr(0, half)) + chunk("IDAT", compressed.substr(half));
    out += chunk("IEND", "");
    return out;
}

// Reverses the row order of an RGBA8 image, so row y moves to row height-1-y; this is what a
// flipped load should return.
std::vector<std::uint8_t> flipped(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(pixels.size());
    const std::size_t row = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                    out.begin() + static_cast<std::ptrdiff_t>(row * (height - 1 - y)));
    return out;
}

// Returns the runtime_error message from a failed load, or "no error" if the load succeeds; any
// other exception type passes through.
std::string errorOf(const std::filesystem::path& path) {
    try {
        TextureImporter::load(path, false);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ImageDecoders, PngGivesThePixelsItHolds) {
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
            std::vector<std::uint8_t> want;
            const std::string bytes = makePng(c, width, height, &want);
            test::writeFile(dir / "t.png", bytes);
            for (const bool flip : {false, true}) {
                const std::string what = std::string(c.what) + " " + std::to_string(width) + "x" +
                                         std::to_string(height) + (flip ? " flipped" : "");
                const TextureAsset got = TextureImporter::load(dir / "t.png", flip);
                EXPECT_EQ(got.width, width) << what;
                EXPECT_EQ(got.height, height) << what;
                EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()),
                          flip ? flipped(want, width, height) : want)
                    << what;
            }
        }
    }
}

// ImageMagick reads JPEG files through libjpeg-turbo too: its pixels are the
// library's own.
std::vector<std::uint8_t> magickRgba(const std::filesystem::path& file) {
    // ImageMagick writes the decoded pixels next to the file as raw interleaved RGBA at 8 bits per
    // sample; the single quotes keep the paths as one shell word each.
    const std::filesystem::path raw = file.string() + ".rgba";
    const std::string command = "convert '" + file.string() + "' -depth 8 'rgba:" + raw.string() + "'";
    EXPECT_EQ(test::runCommand(command).exitCode, 0) << command;
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files of one, two, three and four channels as ImageMagick writes them.
TEST(ImageDecoders, OtherFormatsGiveTheirReferenceDecodersPixels) {
    test::TempDir dir;
    // The plasma source uses a fixed seed, so every file is made from the same reproducible 37x23
    // picture.
    const std::string source = "-size 37x23 -seed 3 plasma: ";
    const struct {
        const char* name;
        std::string options;
        bool jpeg;
    } files[] = {
        {"grey.tga", source + "-colorspace Gray -type Grayscale", false},
        {"rgb.tga", source, false},
        {"rgb_rle.tga", source + "-compress RLE", false},
        {"rgba.tga", source + "-alpha set -channel A -evaluate set 40% +channel", false},
        {"rgb.bmp", source + "-type TrueColor BMP3:", false},
        {"rgba.bmp", source + "-alpha set -channel A -evaluate set 40% +channel -type TrueColorAlpha BMP:", false},
        {"palette.bmp", source + "-colors 16 -type Palette BMP3:", false},
        {"grey.jpg", source + "-colorspace Gray", true},
        {"rgb.jpg", source, true},
        {"rgb_420.jpg", source + "-sampling-factor 2x2", true},
        {"grey_progressive.jpg", source + "-colorspace Gray -interlace JPEG", true},
        {"rgb_progressive.jpg", source + "-sampling-factor 1x1 -interlace JPEG", true},
        {"rgb_arithmetic.jpg", source + "-define jpeg:arithmetic-coding=true", true},
    };
    for (const auto& f : files) {
        const std::filesystem::path path = dir / f.name;
        std::string command = "convert " + f.options;
        // Options that end in a format prefix such as "BMP3:" are joined to the path with no space
        // between, so ImageMagick reads the prefix as the output format.
        if (f.options.ends_with(":")) command += path.string();
        else command += " '" + path.string() + "'";
        ASSERT_EQ(test::runCommand(command).exitCode, 0) << command;
        std::vector<std::uint8_t> want;
        if (f.jpeg) {
            want = magickRgba(path);
        } else {
            int w = 0, h = 0, n = 0;
            stbi_set_flip_vertically_on_load_thread(0);  // a flipped load before left it on
            // Asking for 4 components makes stb_image return RGBA8 whatever the file stores; n
            // only reports the file's own count.
            stbi_uc* expected = stbi_load(path.c_str(), &w, &h, &n, 4);
            ASSERT_NE(expected, nullptr) << f.name << ": " << stbi_failure_reason();
            want.assign(expected, expected + std::size_t(w) * h * 4);
            stbi_image_free(expected);
        }
        for (const bool flip : {false, true}) {
            const TextureAsset got = TextureImporter::load(path, flip);
            // Only the width is asserted; the height is checked through the length of the pixel
            // data that follows.
            ASSERT_EQ(got.width, 37u) << f.name;
            EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()), flip ? flipped(want, 37, 23) : want)
                << f.name << (flip ? " flipped" : "");
        }
    }
}

// Files other decoders read alike but this one used to get wrong: a TGA
// stored right to left, and a BMP whose indices name entries past its
// one-entry palette (the same black whatever the run).
TEST(ImageDecoders, OddlyStoredTgaAndBmpGiveTheirPixels) {
    test::TempDir dir;
    // 2x1, 24 bits, bottom-up and right to left: the first pixel stored is the right one.
    std::string tga(18, '\0');
    // Image type 2 is uncompressed true-colour; width is at byte 12 and height at byte 14,
    // little-endian.
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 1;
    tga[16] = 24;
    // Descriptor bit 4 means right-to-left storage; bit 5 is clear, so rows run from the bottom
    // up.
    tga[17] = 0x10;
    tga += std::string("\x00\x00\xff" "\xff\x00\x00", 6);  // red, then blue (BGR)
    test::writeFile(dir / "rtl.tga", tga);
    const TextureAsset mirrored = TextureImporter::load(dir / "rtl.tga", false);
    EXPECT_EQ(std::vector<std::uint8_t>(mirrored.data.begin(), mirrored.data.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));

    // 4x1, 8 bits, one palette entry (green); indices 0, 7, 255, 0.
    const auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
        return out;
    };
    // A 14-byte file header, a 40-byte info header, one 4-byte palette entry and one 4-byte row,
    // giving a 62-byte file with pixels at offset 58. The fields are: width 4, height 1
    // (bottom-up), 1 plane, 8 bits, no compression, image size 4, one colour used. The palette
    // entry is BGRx green.
    const std::string bmp = "BM" + le(14 + 40 + 4 + 4, 4) + le(0, 4) + le(14 + 40 + 4, 4) + le(40, 4) + le(4, 4) +
                            le(1, 4) + le(1, 2) + le(8, 2) + le(0, 4) + le(4, 4) + le(0, 4) + le(0, 4) + le(1, 4) +
                            le(0, 4) + std::string("\x00\xff\x00\x00", 4) + std::string("\x00\x07\xff\x00", 4);
    test::writeFile(dir / "one_entry.bmp", bmp);
    const TextureAsset paletted = TextureImporter::load(dir / "one_entry.bmp", false);
    // Index 0 gives the green entry; indices 7 and 255 point past the palette and read as opaque
    // black.
    EXPECT_EQ(std::vector<std::uint8_t>(paletted.data.begin(), paletted.data.end()),
              (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 255}));
}

TEST(ImageDecoders, PngsAreReadByLibpngsRules) {
    std::vector<std::uint8_t> pixels;
    const std::string good = makePng({"rgba", 6, 8, false, false}, 37, 23, &pixels);
    // The first 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk: 4 for length, 4 for
    // type, 13 of data, 4 for the checksum.
    const std::string ihdrEnd = good.substr(0, 33);
    // find returns the offset of a chunk's type, so subtracting 4 gives the chunk's start. The
    // start of IEND is also where the last IDAT ends, so damaged(good, iend) changes that chunk's
    // checksum.
    const std::size_t iend = good.find("IEND") - 4;
    const std::size_t secondIdat = good.find("IDAT", good.find("IDAT") + 4) - 4;
    const std::string text = chunk("tEXt", std::string("Comment\0ancillary", 17));
    const std::size_t textAt = good.find("tEXt") - 4;
    // The chunk's last checksum byte changed.
    const auto damaged = [](std::string bytes, std::size_t chunkEnd) {
        // Flips the lowest bit of the chunk's last checksum byte, so its CRC no longer matches.
        bytes[chunkEnd - 1] = static_cast<char>(bytes[chunkEnd - 1] ^ 1);
        return bytes;
    };
    const std::string palette = makePng({"palette", 3, 8, false, false}, 2, 1);
    const std::size_t plte = palette.find("PLTE") - 4;
    // The palette image has no tRNS, so PLTE runs straight up to tEXt; the rearranged file puts
    // tEXt and both IDATs before PLTE.
    const std::size_t plteEnd = palette.find("tEXt") - 4;
    const std::size_t paletteEnd = palette.find("IEND") - 4;
    test::TempDir dir;
    // An ancillary chunk's checksum is passed over, as browsers do.
    test::writeFile(dir / "t.png", damaged(good, textAt + text.size()));
    EXPECT_EQ(TextureImporter::load(dir / "t.png", false).data, PixelBytes(pixels.begin(), pixels.end()));

    const struct {
        const char* what;
        std::string bytes;
        const char* reason;  // part of libpng's words, where they matter
    } refused[] = {
        {"data checksum bad", damaged(good, iend), "CRC error"},
        {"rows cut", good.substr(0, good.size() - 30), ""},
        {"no end", good.substr(0, iend), ""},
        {"data split by another chunk", good.substr(0, secondIdat) + text + good.substr(secondIdat), ""},
        {"palette after the data",
         palette.substr(0, plte) + palette.substr(plteEnd, paletteEnd - plteEnd) +
             palette.substr(plte, plteEnd - plte) + palette.substr(paletteEnd),
         ""},
        {"no data", ihdrEnd + chunk("IEND", ""), ""},
        {"not zlib", ihdrEnd + chunk("IDAT", std::string(40, '\x55')) + chunk("IEND", ""), ""},
        {"unknown critical chunk", ihdrEnd + chunk("ABCD", "") + good.substr(33), ""},
    };
    for (const auto& c : refused) {
        test::writeFile(dir / "t.png", c.bytes);
        const std::string message = errorOf(dir / "t.png");
        const std::string prefix = "Image import failed: " + (dir / "t.png").string() + " : the PNG file ";
        // rfind(prefix, 0) is 0 only when the message starts with the prefix; an empty reason
        // always passes the check that follows, because find("") returns 0.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << c.what << ": " << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
    }
}

TEST(ImageDecoders, PaletteIndicesPastThePaletteAreOpaqueBlack) {
    // 3x1, 8-bit indices 0, 1, 9 into a palette of two entries.
    const std::string rows = std::string("\0\x00\x01\x09", 4);
    // 64 bytes is more than enough to compress 4 bytes; size then holds the real compressed
    // length.
    std::string z(64, '\0');
    uLongf size = static_cast<uLongf>(z.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                       static_cast<uLong>(rows.size())),
              Z_OK);
    // IHDR describes 3x1 at depth 8, colour type 3, without interlace. PLTE has red and green, and
    // tRNS gives both an alpha of 0x80 (128); index 9 has neither an entry nor an alpha.
    const std::string file = "\x89PNG\r\n\x1a\n" + chunk("IHDR", be32(3) + be32(1) + std::string("\x08\x03\0\0\0", 5)) +
                             chunk("PLTE", std::string("\xff\x00\x00\x00\xff\x00", 6)) +
                             chunk("tRNS", std::string("\x80\x80", 2)) + chunk("IDAT", z.substr(0, size)) +
                             chunk("IEND", "");
    test::TempDir dir;
    test::writeFile(dir / "t.png", file);
    const TextureAsset got = TextureImporter::load(dir / "t.png", false);
    EXPECT_EQ(std::vector<std::uint8_t>(got.data.begin(), got.data.end()),
              (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 255, 0, 128, 0, 0, 0, 255}));
}

TEST(ImageDecoders, IphonePngsAreRefusedInWords) {
    const std::string good = makePng({"rgba", 6, 8, false, false}, 4, 4);
    // Apple's files put their own chunk ahead of the header.
    const std::string cgbi = good.substr(0, 8) + chunk("CgBI", std::string("\x50\x00\x20\x02", 4)) + good.substr(8);
    test::TempDir dir;
    test::writeFile(dir / "icon.png", cgbi);
    // The expected message has no "the PNG file" wording; the importer's own refusal text follows
    // the path directly.
    EXPECT_EQ(errorOf(dir / "icon.png"),
              "Image import failed: " + (dir / "icon.png").string() + " : " + kIphonePngRefusal);
}

} // namespace
} // namespace halvek
