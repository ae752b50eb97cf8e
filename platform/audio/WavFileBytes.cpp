// Reading a WAV file whole and cutting chunk lengths that overrun it.
#include "platform/audio/WavFileBytes.h"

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
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
    if (!file) return false;
    bytes.clear();
    std::uint8_t piece[64 * 1024];
    for (;;) {
        const std::size_t got = SDL_RWread(file, piece, 1, sizeof piece);
        if (got == 0) break;
        bytes.insert(bytes.end(), piece, piece + got);
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) break;
    }
    SDL_RWclose(file);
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

} // namespace halvek::platform
