// Reading a WAV file whole and cutting chunk lengths that overrun it.
#include "platform/audio/WavFileBytes.h"

#include "engine/core/RegularFile.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace halvek::platform {

namespace {

constexpr std::size_t kChunkHeader = 8;  // four-byte id, then the length (little-endian u32)
constexpr std::size_t kRiffHeader = 12;  // "RIFF", length, "WAVE"

std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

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

bool readWavFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::string refusal;
    if (!readRegularFile(path, bytes, refusal)) {
        bytes.clear();
        if (refusal.empty())
            SDL_SetError("Couldn't open %s", path.c_str());
        else
            SDL_SetError("%s: %s", path.c_str(), refusal.c_str());
        return false;
    }
    if (bytes.empty()) {
        SDL_SetError("Could not read %s", path.c_str());
        return false;
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        bytes.clear();
        SDL_SetError("WAV file too large");
        return false;
    }
    clampWavChunkLengths(bytes);
    return true;
}

WavCut cutWavData(std::vector<std::uint8_t>& bytes, std::uint32_t seconds) {
    WavCut out;
    if (bytes.size() < kChunkHeader || bytes.size() > UINT32_MAX) return out;
    std::size_t at = 0;
    if (bytes.size() >= kRiffHeader && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
        std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
        at = kRiffHeader;
    else if (std::memcmp(bytes.data(), "WAVE", 4) == 0)
        at = 4;
    else
        return out;
    std::uint64_t framesPerBlock = 0, blockAlign = 0, rate = 0;
    while (at + kChunkHeader <= bytes.size()) {
        const std::uint32_t length = readU32(bytes, at + 4);
        const std::size_t body = at + kChunkHeader;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && length >= 16) {
            std::uint32_t tag = readU32(bytes, body) & 0xffffu;
            const std::uint64_t channels = readU32(bytes, body + 2) & 0xffffu;
            rate = readU32(bytes, body + 4);
            blockAlign = readU32(bytes, body + 12) & 0xffffu;
            const std::uint64_t bits = readU32(bytes, body + 12) >> 16;
            if (tag == 0xfffeu && length >= 26) tag = readU32(bytes, body + 24) & 0xffffu;  // extensible
            framesPerBlock = 1;
            if ((tag == 0x0002u || tag == 0x0011u) && channels > 0) {
                // The samples a block holds, as stored after the format's extra size.
                const bool stored = length >= 20;
                const std::uint64_t samples = stored ? (readU32(bytes, body + 18) & 0xffffu) : 0;
                if (samples > 0)
                    framesPerBlock = samples;
                else if (tag == 0x0011u && bits > 0 && blockAlign > 4 * channels)
                    framesPerBlock = (blockAlign - 4 * channels) * 8 / (bits * channels) + 1;
                else if (tag == 0x0002u && blockAlign > 7 * channels)
                    framesPerBlock = (blockAlign - 7 * channels) * 2 / channels + 2;
            }
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (framesPerBlock == 0 || blockAlign == 0 || rate == 0) return out;
            const std::uint64_t blocks = (std::uint64_t{seconds} * rate + framesPerBlock - 1) / framesPerBlock;
            const std::uint64_t keep = blocks * blockAlign;
            if (length <= keep) return out;
            out.cut = true;
            out.secondsBefore =
                static_cast<double>(length / blockAlign * framesPerBlock) / static_cast<double>(rate);
            writeU32(bytes, at + 4, static_cast<std::uint32_t>(keep));
            return out;
        }
        at = body + length + (length & 1u);
    }
    return out;
}

} // namespace halvek::platform
