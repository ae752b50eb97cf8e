// Reading a WAV file's layout from its chunk headers, and cutting chunk
// lengths that overrun the bytes present.
#include "platform/audio/WavFileBytes.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace halvek::platform {

namespace {

constexpr std::size_t kChunkHeader = 8;  // four-byte id, then the length (little-endian u32)
constexpr std::size_t kRiffHeader = 12;  // "RIFF", length, "WAVE"
constexpr std::size_t kHeadExtra = 4096;

std::uint32_t readU32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) { return readU32(b.data() + at); }

void writeU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Cuts the length at `at` (of a chunk whose contents start at at + 4) to the
// bytes present; returns the length in force.
std::uint32_t clampLength(std::vector<std::uint8_t>& b, std::size_t at) {
    const std::size_t present = b.size() - (at + 4);
    const std::uint32_t declared = readU32(b, at);
    if (declared > present) writeU32(b, at, static_cast<std::uint32_t>(present));
    return std::min<std::uint32_t>(declared, static_cast<std::uint32_t>(present));
}

bool readAt(const RegularFile& file, void* into, std::size_t count, std::uint64_t offset) {
    return readFileAt(file.fd.get(), static_cast<char*>(into), count, offset) == static_cast<std::int64_t>(count);
}

// The sample frames one block of the format decodes to: for IMA and
// Microsoft ADPCM the samples a block holds, for every other format one.
std::uint32_t framesPerBlockOf(const std::vector<std::uint8_t>& fmt) {
    const auto u16 = [&fmt](std::size_t at) -> std::uint64_t { return fmt[at] | std::uint32_t{fmt[at + 1]} << 8; };
    std::uint64_t tag = u16(0);
    const std::uint64_t channels = u16(2);
    const std::uint64_t blockAlign = u16(12);
    const std::uint64_t bits = u16(14);
    if (tag == 0xfffeu && fmt.size() >= 26) tag = u16(24);  // extensible: the sub-format's first two bytes
    if ((tag != 0x0002u && tag != 0x0011u) || channels == 0) return 1;
    // The samples a block holds, as stored after the format's extra size.
    const std::uint64_t samples = fmt.size() >= 20 ? u16(18) : 0;
    if (samples > 0) return static_cast<std::uint32_t>(samples);
    if (tag == 0x0011u && bits > 0 && blockAlign > 4 * channels)
        return static_cast<std::uint32_t>((blockAlign - 4 * channels) * 8 / (bits * channels) + 1);
    if (tag == 0x0002u && blockAlign > 7 * channels)
        return static_cast<std::uint32_t>((blockAlign - 7 * channels) * 2 / channels + 2);
    return 1;
}

} // namespace

void clampWavChunkLengths(std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kChunkHeader || bytes.size() > UINT32_MAX) return;
    std::size_t at = 0;
    if (bytes.size() >= kRiffHeader && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
        clampLength(bytes, 4);
        at = kRiffHeader;
    } else if (std::memcmp(bytes.data(), "WAVE", 4) == 0) {
        at = 4;  // SDL also reads a file whose RIFF header is missing
    } else {
        return;
    }
    while (at + kChunkHeader <= bytes.size()) {
        const std::uint32_t length = clampLength(bytes, at + 4);
        at += kChunkHeader + length + (length & 1u);  // chunks are padded to even lengths
    }
}

bool openWavFile(const std::string& path, RegularFile& file) {
    std::string refusal;
    file = openRegularFile(path, refusal);
    if (file.fd.get() < 0) {
        if (refusal.empty())
            SDL_SetError("Couldn't open %s", path.c_str());
        else
            SDL_SetError("%s: %s", path.c_str(), refusal.c_str());
        return false;
    }
    if (file.size == 0) {
        SDL_SetError("Could not read %s", path.c_str());
        return false;
    }
    return true;
}

bool readWavLayout(const RegularFile& file, WavLayout& layout) {
    layout = WavLayout{};
    std::uint8_t head[kRiffHeader] = {};
    if (file.size < kChunkHeader || !readAt(file, head, std::min<std::uint64_t>(file.size, kRiffHeader), 0))
        return false;
    std::uint64_t at = 0;
    std::uint64_t end = file.size;
    if (file.size >= kRiffHeader && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        // The RIFF chunk bounds the search; SDL searches the whole file when it says 0.
        const std::uint64_t riff = readU32(head + 4);
        if (riff != 0) end = std::min<std::uint64_t>(end, 8 + riff);
        at = kRiffHeader;
    } else if (std::memcmp(head, "WAVE", 4) == 0) {
        at = 4;
    } else {
        return false;
    }
    bool haveFormat = false;
    // A chunk that starts inside the RIFF chunk is read, even when it runs past it.
    while (at < end && at + kChunkHeader <= file.size) {
        std::uint8_t chunk[kChunkHeader];
        if (!readAt(file, chunk, kChunkHeader, at)) return false;
        const std::uint64_t body = at + kChunkHeader;
        const std::uint64_t length = std::min<std::uint64_t>(readU32(chunk + 4), file.size - body);
        if (!haveFormat && std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || length > kWavLongestFormatChunk) return false;
            layout.format.resize(static_cast<std::size_t>(length));
            if (!readAt(file, layout.format.data(), layout.format.size(), body)) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            layout.dataOffset = body;
            layout.dataLength = length;
            layout.blockAlign = layout.format[12] | std::uint32_t{layout.format[13]} << 8;
            layout.framesPerBlock = framesPerBlockOf(layout.format);
            return layout.blockAlign > 0;
        }
        at = body + length + (length & 1u);  // chunks are padded to even lengths
    }
    return false;
}

std::vector<std::uint8_t> readWavHead(const RegularFile& file) {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kWavLongestFormatChunk + kHeadExtra)));
    const std::int64_t got = readFileAt(file.fd.get(), reinterpret_cast<char*>(bytes.data()), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    clampWavChunkLengths(bytes);
    return bytes;
}

} // namespace halvek::platform
