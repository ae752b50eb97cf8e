// HDR rows to RGBA8: run-length rows are expanded into one RGBE scanline and
// mapped through a table of every mantissa and exponent pair.
#include "engine/assets/import/HdrImageReader.h"

#include <array>
#include <cmath>
#include <vector>

namespace halvek {

namespace {

// 8-bit value of mantissa m under exponent e, as stb_image computes it: the
// float m * 2^(e - 136), raised to 1/2.2, times 255, rounded and clamped.
const std::array<std::uint8_t, 256 * 256>& toneTable() {
    // The table is built once, on the first call, and then shared by every decode; entry e * 256 +
    // m holds the 8-bit value for mantissa m under exponent byte e.
    static const std::array<std::uint8_t, 256 * 256> table = [] {
        std::array<std::uint8_t, 256 * 256> t{};
        const float gamma = 1.0f / 2.2f;
        for (int e = 0; e < 256; ++e) {
            // f1 is 2^(e - 136). For example, e = 129 gives 2^-7, so m = 128 is linear 1.0, which
            // stays 1 under the gamma and becomes 255.
            const float f1 = static_cast<float>(std::ldexp(1.0f, e - 136));
            for (int m = 0; m < 256; ++m) {
                // An exponent byte of 0 is black, whatever its mantissa.
                if (e == 0) {
                    t[static_cast<std::size_t>(e * 256 + m)] = 0;
                    continue;
                }
                const float linear = static_cast<float>(m) * f1;
                // In double, as C's pow computes it.
                float z = static_cast<float>(std::pow(static_cast<double>(linear), static_cast<double>(gamma))) * 255 + 0.5f;
                if (z < 0) z = 0;
                // Linear values above 1 give z above 255. For example, e = 130 and m = 255 give
                // about 3.98, so they clamp to 255.
                if (z > 255) z = 255;
                // The conversion truncates, so the 0.5 added above makes it round.
                t[static_cast<std::size_t>(e * 256 + m)] = static_cast<std::uint8_t>(static_cast<int>(z));
            }
        }
        return t;
    }();
    return table;
}

void writePixel(const std::array<std::uint8_t, 256 * 256>& tone, const std::uint8_t* rgbe, std::uint8_t* out) {
    // The exponent byte picks one 256-entry row of the table, and each of red, green and blue
    // picks its mantissa within that row.
    const std::size_t e = std::size_t{rgbe[3]} * 256;
    out[0] = tone[e + rgbe[0]];
    out[1] = tone[e + rgbe[1]];
    out[2] = tone[e + rgbe[2]];
    out[3] = 255;
}

} // namespace

std::string readHdrPixels(std::FILE* file, std::uint64_t dataOffset, std::uint32_t width, std::uint32_t height,
                          bool flipY, PixelBytes& out, const std::atomic<bool>* cancel) {
    const std::string endsEarly = "HDR pixel data ends early";
    const std::string cancelled = "Image import cancelled";
    const auto& tone = toneTable();
    // An output row and a stored row both take 4 bytes a pixel, so rowBytes sizes both.
    const std::size_t rowBytes = std::size_t{width} * 4;
    out.resize(rowBytes * height);
    // With flipY, file row r lands in output row height - 1 - r. For example, with height 4, row 1
    // goes to output row 2.
    const auto rowAt = [&](std::uint32_t row) { return out.data() + rowBytes * (flipY ? height - 1 - row : row); };
    const auto stopped = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
    if (std::fseek(file, static_cast<long>(dataOffset), SEEK_SET) != 0) return endsEarly;

    // Flat pixels from (row, column) to the end of the image.
    const auto readFlat = [&](std::uint32_t row, std::uint32_t column) -> std::string {
        // The first row read may start at a later column and read fewer bytes, so the buffer is
        // sized for a whole row.
        std::vector<std::uint8_t> rgbe(rowBytes);
        for (; row < height; ++row, column = 0) {
            if (stopped()) return cancelled;
            // Only the first row starts at `column`; the loop sets column to 0 for every row after
            // it.
            const std::size_t bytes = (std::size_t{width} - column) * 4;
            if (std::fread(rgbe.data(), 1, bytes, file) != bytes) return endsEarly;
            std::uint8_t* dst = rowAt(row) + std::size_t{column} * 4;
            for (std::size_t i = 0; i < bytes; i += 4) writePixel(tone, rgbe.data() + i, dst + i);
        }
        return {};
    };
    // Rows outside 8 to 32767 pixels are never run-length coded, so the whole image is stored
    // flat.
    if (width < 8 || width >= 32768) return readFlat(0, 0);

    std::vector<std::uint8_t> scanline(rowBytes);
    for (std::uint32_t row = 0; row < height; ++row) {
        if (stopped()) return cancelled;
        std::uint8_t head[4];
        // A run-length row opens with 2, 2, then the high byte of the width, whose top bit must be
        // clear.
        if (std::fread(head, 1, 3, file) != 3) return endsEarly;
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0) {
            // Not a run-length row: these bytes are a pixel, written where
            // the decoder writes it (the image's first), and from there the
            // whole image is read flat from its second pixel on.
            const int last = std::fgetc(file);
            if (last == EOF) return endsEarly;
            head[3] = static_cast<std::uint8_t>(last);
            writePixel(tone, head, rowAt(0));
            return readFlat(0, 1);
        }
        const int low = std::fgetc(file);
        if (low == EOF) return endsEarly;
        // The fourth byte completes the width. For example, a high byte of 1 and a low byte of 0
        // give 256, which must equal `width`.
        if ((std::uint32_t{head[2]} << 8 | static_cast<std::uint32_t>(low)) != width)
            return "invalid decoded scanline length";
        // The four channels are stored one after another across the row, and each one is written
        // back into every fourth byte of the scanline.
        for (std::size_t channel = 0; channel < 4; ++channel) {
            std::uint32_t done = 0;
            while (done < width) {
                const int count = std::fgetc(file);
                if (count == EOF) return endsEarly;
                if (count == 0) return "HDR row " + std::to_string(row) + " holds a run of length 0";
                // A count above 128 is a run: one value repeated count - 128 times. For example,
                // 130 followed by 7 writes 7 into two pixels.
                if (count > 128) {
                    const std::uint32_t n = static_cast<std::uint32_t>(count) - 128;
                    const int value = std::fgetc(file);
                    if (value == EOF) return endsEarly;
                    // A run or literal that would pass the row's end is refused before any write,
                    // so the scanline index stays below rowBytes.
                    if (n > width - done) return "bad RLE data in HDR";
                    for (std::uint32_t i = 0; i < n; ++i) scanline[(done + i) * 4 + channel] = static_cast<std::uint8_t>(value);
                    done += n;
                } else {
                    // A count of 1 to 128 is a literal: that many values follow, one per pixel.
                    const auto n = static_cast<std::uint32_t>(count);
                    if (n > width - done) return "bad RLE data in HDR";
                    for (std::uint32_t i = 0; i < n; ++i) {
                        const int value = std::fgetc(file);
                        if (value == EOF) return endsEarly;
                        scanline[(done + i) * 4 + channel] = static_cast<std::uint8_t>(value);
                    }
                    done += n;
                }
            }
        }
        // The row is mapped to the output only once all four channels are filled in.
        std::uint8_t* dst = rowAt(row);
        for (std::size_t i = 0; i < rowBytes; i += 4) writePixel(tone, scanline.data() + i, dst + i);
    }
    return {};
}

} // namespace halvek
