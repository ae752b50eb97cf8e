// The PNG row reader: chunks, streaming inflate, unfiltering, conversion.
#include "engine/assets/import/PngRowReader.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

namespace halvek {

namespace {

// Reads a four-byte big-endian number, the byte order of every PNG length and header field: bytes
// 00 00 01 00 give 256.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Returns whichever of a (left), b (above) and c (above-left) is nearest to a + b - c, with ties
// going to a and then to b. For a=10, b=20 and c=15, p is 15 and the distances are 5, 5 and 0, so
// c is returned.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// One interlace pass (or the whole image): its origin, spacing and size.
struct Pass {
    // x0 and y0 are the pass's first column and row in the full image, and dx and dy are the steps
    // between its pixels.
    std::uint32_t x0, y0, dx, dy;
    std::uint32_t width = 0, height = 0;
};

struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint32_t depth = 0, colour = 0;
    bool interlaced = false;
    std::uint32_t channels = 0;  // samples per pixel as stored
};

// Everything the conversion of a stored row needs.
struct Converter {
    Header head;
    // Holds 256 RGBA entries, zero-filled, so any 8-bit index stays inside the array and an index
    // past paletteSize reads as 0,0,0,0. PLTE sets the colours with alpha 255, and tRNS sets the
    // alpha.
    std::array<std::uint8_t, 256 * 4> palette{};
    std::uint32_t paletteSize = 0;
    bool hasKey = false;          // tRNS of a grey or RGB image: that colour is transparent
    // Grey uses only key[0]. The key is held as the raw stored sample, not scaled to 8 bits.
    std::array<std::uint16_t, 3> key{};

    // Sample `index` of the row: 16-bit samples whole, sub-byte ones unpacked.
    std::uint32_t sample(const std::uint8_t* row, std::size_t index) const {
        switch (head.depth) {
            case 16: return std::uint32_t{row[index * 2]} << 8 | row[index * 2 + 1];
            case 8: return row[index];
            default: {
                // Sub-byte samples are packed from the high bit down. For depth 2 and index 5: bit
                // 10 falls in byte 1, the shift is 8-2-2 = 4, so the sample is bits 5..4 of
                // row[1].
                const std::size_t bit = index * head.depth;
                const std::uint32_t shift = 8 - head.depth - static_cast<std::uint32_t>(bit % 8);
                return (row[bit / 8] >> shift) & ((1u << head.depth) - 1);
            }
        }
    }
    // A sample as 8 bits: 16-bit ones by their high byte, grey below 8 bits scaled up.
    std::uint8_t eight(std::uint32_t value) const {
        switch (head.depth) {
            case 16: return static_cast<std::uint8_t>(value >> 8);
            case 8: return static_cast<std::uint8_t>(value);
            // Multiplying spreads the top value to 255: 4-bit 15 x 0x11, 2-bit 3 x 0x55 and 1-bit
            // 1 x 0xff all give 255. Only grey reaches these cases, because the other colour types
            // that call eight() are 8 or 16 bits.
            case 4: return static_cast<std::uint8_t>(value * 0x11);
            case 2: return static_cast<std::uint8_t>(value * 0x55);
            default: return static_cast<std::uint8_t>(value * 0xff);
        }
    }

    // Writes count pixels of one unfiltered row as RGBA8, advancing out by step bytes each time so
    // that an interlace pass leaves gaps for the other passes.
    void convert(const std::uint8_t* row, std::uint32_t count, std::uint8_t* out, std::size_t step) const {
        for (std::uint32_t i = 0; i < count; ++i, out += step) {
            const std::size_t at = std::size_t{i} * head.channels;
            switch (head.colour) {
                case 0: {  // grey
                    const std::uint32_t v = sample(row, at);
                    out[0] = out[1] = out[2] = eight(v);
                    // The key is compared with the raw sample, so a 16-bit grey is matched on all
                    // 16 bits before eight() drops its low byte.
                    out[3] = hasKey && v == key[0] ? 0 : 255;
                    break;
                }
                case 2: {  // RGB
                    const std::uint32_t r = sample(row, at), g = sample(row, at + 1), b = sample(row, at + 2);
                    out[0] = eight(r);
                    out[1] = eight(g);
                    out[2] = eight(b);
                    out[3] = hasKey && r == key[0] && g == key[1] && b == key[2] ? 0 : 255;
                    break;
                }
                case 3: {  // palette: an index past the palette is what stb_image refuses
                    const std::uint32_t index = sample(row, at);
                    std::memcpy(out, &palette[std::size_t{index} * 4], 4);
                    break;
                }
                case 4:  // grey and alpha
                    out[0] = out[1] = out[2] = eight(sample(row, at));
                    out[3] = eight(sample(row, at + 1));
                    break;
                default:  // RGBA
                    out[0] = eight(sample(row, at));
                    out[1] = eight(sample(row, at + 1));
                    out[2] = eight(sample(row, at + 2));
                    out[3] = eight(sample(row, at + 3));
                    break;
            }
        }
    }
};

class RowSink {
public:
    RowSink(const Converter& conv, bool flipY, PixelBytes& out) : conv_(conv), flipY_(flipY), out_(out) {
        const Header& h = conv.head;
        // This is the number of bytes per whole pixel that the filters use, and it is at least 1.
        // 16-bit RGBA gives 16 x 4 / 8 = 8, while 1-bit grey gives 0, which is raised to 1.
        pixelBytes_ = std::max<std::uint32_t>(1, h.depth * h.channels / 8);
        static constexpr std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        if (h.interlaced) {
            for (const auto& a : kAdam7) {
                Pass p{a[0], a[1], a[2], a[3]};
                // Counts the pass's pixels per row, rounding up. For width 10, the second pass (x0
                // 4, dx 8) gives (10 - 4 + 7) / 8 = 1, and the first pass gives (10 + 7) / 8 = 2.
                // A pass with no pixels has no stored rows, so it is dropped.
                p.width = h.width > p.x0 ? (h.width - p.x0 + p.dx - 1) / p.dx : 0;
                p.height = h.height > p.y0 ? (h.height - p.y0 + p.dy - 1) / p.dy : 0;
                if (p.width != 0 && p.height != 0) passes_.push_back(p);
            }
        } else {
            passes_.push_back(Pass{0, 0, 1, 1, h.width, h.height});
        }
        std::size_t widest = 0;
        for (const Pass& p : passes_) widest = std::max(widest, rowBytes(p));
        // The extra byte holds the filter type at the start of each stored row. Both buffers are
        // sized for the widest pass, so every pass reuses them.
        current_.resize(widest + 1);
        previous_.resize(widest + 1);
        startPass();
    }

    bool done() const { return pass_ >= passes_.size(); }
    std::size_t rowsDone() const { return rowsDone_; }

    // Takes inflated bytes; false with `error` set on a bad filter.
    bool take(const std::uint8_t* data, std::size_t size, std::string& error) {
        while (size > 0 && !done()) {
            // Copies bytes until the row holds its filter byte and all its data. One row may span
            // several inflate outputs, and one output may finish many rows.
            const std::size_t n = std::min(size, need_ - filled_);
            std::memcpy(current_.data() + filled_, data, n);
            filled_ += n;
            data += n;
            size -= n;
            if (filled_ == need_ && !finishRow(error)) return false;
        }
        return true;
    }

private:
    static std::size_t rowBytesOf(const Header& h, std::uint32_t width) {
        return (std::size_t{width} * h.channels * h.depth + 7) / 8;
    }
    std::size_t rowBytes(const Pass& p) const { return rowBytesOf(conv_.head, p.width); }

    void startPass() {
        while (pass_ < passes_.size() && (passes_[pass_].width == 0 || passes_[pass_].height == 0)) ++pass_;
        if (done()) return;
        need_ = rowBytes(passes_[pass_]) + 1;
        filled_ = 0;
        row_ = 0;
        // The first row of each pass has no row above it. Zeroing previous_ makes Up, Average and
        // Paeth read the zeros PNG defines for that case.
        std::fill(previous_.begin(), previous_.end(), std::uint8_t{0});
    }

    bool finishRow(std::string& error) {
        const Pass& p = passes_[pass_];
        const std::size_t bytes = need_ - 1;
        std::uint8_t* cur = current_.data() + 1;
        const std::uint8_t* prev = previous_.data() + 1;
        const std::size_t bpp = pixelBytes_;
        // The filter byte means 0 none, 1 Sub, 2 Up, 3 Average and 4 Paeth. Each filter adds back
        // a prediction from bytes already decoded, wrapping modulo 256.
        switch (current_[0]) {
            case 0: break;
            case 1:
                for (std::size_t i = bpp; i < bytes; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - bpp]);
                break;
            case 2:
                for (std::size_t i = 0; i < bytes; ++i) cur[i] = static_cast<std::uint8_t>(cur[i] + prev[i]);
                break;
            case 3:
                for (std::size_t i = 0; i < bytes; ++i) {
                    const int left = i >= bpp ? cur[i - bpp] : 0;
                    // The sum is taken in int so that it does not wrap: left 200 and up 100
                    // predict 150, not (300 mod 256) / 2.
                    cur[i] = static_cast<std::uint8_t>(cur[i] + ((left + prev[i]) >> 1));
                }
                break;
            case 4:
                for (std::size_t i = 0; i < bytes; ++i) {
                    const int left = i >= bpp ? cur[i - bpp] : 0;
                    const int upLeft = i >= bpp ? prev[i - bpp] : 0;
                    cur[i] = static_cast<std::uint8_t>(cur[i] + paeth(left, prev[i], upLeft));
                }
                break;
            default:
                error = "invalid filter";
                return false;
        }
        // Maps the pass row to an image row: in the third pass (y0 4, dy 8), row 1 is image row
        // 12.
        const std::uint32_t y = p.y0 + row_ * p.dy;
        const std::uint32_t height = conv_.head.height;
        const std::size_t stride = std::size_t{conv_.head.width} * 4;
        // With flipY, row y goes to height - 1 - y, so for height 10 row 0 lands last. x0 moves
        // the pass's first pixel along that row.
        std::uint8_t* dst = out_.data() + stride * (flipY_ ? height - 1 - y : y) + std::size_t{p.x0} * 4;
        conv_.convert(cur, p.width, dst, std::size_t{p.dx} * 4);
        ++rowsDone_;
        // The finished row, still unfiltered, becomes the row above for the next one, and the old
        // buffer is overwritten by the next row.
        std::swap(current_, previous_);
        filled_ = 0;
        if (++row_ == p.height) {
            ++pass_;
            startPass();
        }
        return true;
    }

    const Converter& conv_;
    bool flipY_;
    PixelBytes& out_;
    std::size_t pixelBytes_ = 1;
    std::vector<Pass> passes_;
    std::size_t pass_ = 0;
    std::uint32_t row_ = 0;
    std::size_t need_ = 0, filled_ = 0;
    std::size_t rowsDone_ = 0;
    std::vector<std::uint8_t> current_, previous_;
};

// Lists the bit depths PNG allows for each colour type. Types 1, 5 and anything above 6 are
// refused.
bool validHeader(const Header& h) {
    switch (h.colour) {
        case 0: return h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
        case 3: return h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
        case 2: case 4: case 6: return h.depth == 8 || h.depth == 16;
        default: return false;
    }
}

} // namespace

// Reads chunks in order. IHDR, PLTE and tRNS fill the converter, and IDAT bytes stream through
// zlib into a RowSink made at the first IDAT, which writes each finished row into out. Reading
// stops on an error, at IEND, or as soon as every row is in.
PngReadResult readPngRows(std::FILE* file, bool flipY, PixelBytes& out, const std::atomic<bool>* cancel) {
    PngReadResult result;
    auto failed = [&](std::string reason) {
        result.error = std::move(reason);
        return result;
    };
    std::uint8_t signature[8];
    if (std::fread(signature, 1, 8, file) != 8 || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0)
        return failed("bad png sig");

    Converter conv;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> inflated(std::size_t{1} << 16);
    z_stream z{};
    bool zlibOpen = false;
    struct ZlibEnd {
        z_stream* z;
        bool* open;
        ~ZlibEnd() {
            if (*open) inflateEnd(z);
        }
    } zlibEnd{&z, &zlibOpen};
    std::optional<RowSink> sink;  // made at the first IDAT
    bool first = true, streamEnded = false, havePalette = false;

    for (;;) {
        // Cancellation is checked before each chunk and before each 32 KiB read of IDAT data.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return failed("Image import cancelled");
        std::uint8_t head[8];
        if (std::fread(head, 1, 8, file) != 8) return failed(!sink ? "no IDAT" : "not enough pixels");
        const std::uint32_t length = be32(head);
        const char* type = reinterpret_cast<const char*>(head + 4);
        // A CgBI first chunk returns handled false with an empty error, leaving the file to
        // another reader.
        if (first && std::memcmp(type, "CgBI", 4) == 0) {
            result.handled = false;  // Apple's byte order and raw deflate
            return result;
        }
        if (first && std::memcmp(type, "IHDR", 4) != 0) return failed("first not IHDR");
        if (length > (1u << 30)) return failed("invalid chunk length");
        const bool isData = std::memcmp(type, "IDAT", 4) == 0;
        // Only the header, the palette and its transparency are read whole,
        // each within its largest size; other chunks are skipped unread.
        const bool needed = std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
                            std::memcmp(type, "tRNS", 4) == 0;
        if (needed) {
            if (length > 256 * 3) return failed("invalid chunk length");
            chunk.resize(length);
            if (length != 0 && std::fread(chunk.data(), 1, length, file) != length) return failed("chunk ends early");
        } else if (!isData && std::memcmp(type, "IEND", 4) != 0 && length != 0 &&
                   std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) {
            // Any chunk other than the three read whole, IDAT and IEND is skipped by seeking past
            // its data. Only its four CRC bytes are then read below.
            return failed("chunk ends early");
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            // A second IHDR is refused here, because the first-chunk check has already required
            // IHDR to come first. 13 bytes is the only IHDR length accepted.
            if (!first || length != 13) return failed("bad IHDR len");
            Header& h = conv.head;
            h.width = be32(chunk.data());
            h.height = be32(chunk.data() + 4);
            h.depth = chunk[8];
            h.colour = chunk[9];
            if (chunk[10] != 0) return failed("bad comp method");
            if (chunk[11] != 0) return failed("bad filter method");
            if (chunk[12] > 1) return failed("bad interlace method");
            h.interlaced = chunk[12] == 1;
            if (!validHeader(h)) return failed("bad ctype");
            if (h.width == 0 || h.height == 0) return failed("0-pixel image");
            // Gives samples per pixel by colour type: grey 1, RGB 3, palette 1, grey and alpha 2,
            // RGBA 4. The zeros at 1 and 5 are never read, because validHeader has refused those
            // types.
            static constexpr std::uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
            h.channels = kChannels[h.colour];
            result.width = h.width;
            result.height = h.height;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (length > 256 * 3 || length % 3 != 0) return failed("invalid PLTE");
            conv.paletteSize = length / 3;
            for (std::uint32_t i = 0; i < conv.paletteSize; ++i) {
                std::memcpy(&conv.palette[i * 4], &chunk[i * 3], 3);
                conv.palette[i * 4 + 3] = 255;
            }
            havePalette = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // The sink reads conv by reference as rows arrive, so transparency has to be known
            // before the first IDAT.
            if (sink) return failed("tRNS after IDAT");
            if (conv.head.colour == 3) {
                if (!havePalette) return failed("tRNS before PLTE");
                if (length > conv.paletteSize) return failed("bad tRNS len");
                for (std::uint32_t i = 0; i < length; ++i) conv.palette[i * 4 + 3] = chunk[i];
            } else {
                // The 2 bit of the colour type picks the key size: two bytes for one grey sample,
                // or six bytes for three RGB samples.
                if ((conv.head.colour & 2) == 0 ? length != 2 : length != 6) return failed("bad tRNS len");
                if (conv.head.colour == 4 || conv.head.colour == 6) return failed("tRNS with alpha");
                conv.hasKey = true;
                for (std::uint32_t k = 0; k < length / 2; ++k) {
                    // Compared with samples as stored; below 16 bits only the low byte counts.
                    const std::uint32_t v = std::uint32_t{chunk[k * 2]} << 8 | chunk[k * 2 + 1];
                    conv.key[k] = static_cast<std::uint16_t>(conv.head.depth == 16 ? v : (v & 0xff));
                }
            }
        } else if (isData) {
            if (conv.head.colour == 3 && !havePalette) return failed("no PLTE");
            if (!sink) {
                const Header& h = conv.head;
                // The output and the sink are made only once, at the first IDAT. Later IDAT chunks
                // continue the same zlib stream.
                out.resize(std::size_t{h.width} * h.height * 4);
                sink.emplace(conv, flipY, out);
                if (inflateInit(&z) != Z_OK) return failed("outofmem");
                zlibOpen = true;
            }
            std::uint8_t input[1 << 15];
            std::uint32_t left = length;
            while (left > 0 && !streamEnded) {
                if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return failed("Image import cancelled");
                const std::uint32_t n = std::min<std::uint32_t>(left, sizeof input);
                if (std::fread(input, 1, n, file) != n) return failed("not enough pixels");
                left -= n;
                z.next_in = input;
                z.avail_in = n;
                // A full output buffer may leave more output in zlib's window.
                do {
                    z.next_out = inflated.data();
                    z.avail_out = static_cast<uInt>(inflated.size());
                    const int status = inflate(&z, Z_NO_FLUSH);
                    // Z_BUF_ERROR only means inflate could make no progress with the input and
                    // room it had, so it is not treated as a failure.
                    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return failed("bad zlib data");
                    std::string error;
                    if (!sink->take(inflated.data(), inflated.size() - z.avail_out, error)) return failed(error);
                    // Once every row is in, inflation stops even if the zlib stream has not
                    // reached its end, and the rest of the compressed data is not inflated.
                    if (status == Z_STREAM_END || sink->done()) streamEnded = true;
                    if (status == Z_BUF_ERROR) break;  // no progress: the next bytes are needed
                } while (!streamEnded && (z.avail_in > 0 || z.avail_out == 0));
            }
            // What is left of the chunk after the rows or the stream ended is not needed.
            if (left > 0 && std::fseek(file, static_cast<long>(left), SEEK_CUR) != 0) return failed("not enough pixels");
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            // Pixel data must have come and filled every row. A complete image normally returns
            // after its last IDAT's CRC, before IEND is read.
            if (!sink) return failed("no IDAT");
            if (!sink->done()) return failed("not enough pixels");
            return result;
        } else if ((type[0] & 0x20) == 0) {
            // Chunks not named above reach this point after the seek has skipped them. A chunk
            // whose first letter is upper case (bit 0x20 clear) is critical and refuses the file,
            // while lower-case ones are passed over.
            return failed(std::string("PNG not supported: unknown PNG chunk type"));
        }
        // The chunk's CRC.
        std::uint8_t crc[4];
        if (std::fread(crc, 1, 4, file) != 4) return failed(!sink ? "no IDAT" : "not enough pixels");
        first = false;
        // Once every row is written, the function returns without reading any later IDAT data or
        // IEND.
        if (sink && sink->done()) {
            // Every row is in; whatever follows is not read.
            return result;
        }
    }
}

} // namespace halvek
