// Where a WAV file keeps its sound, found by reading chunk headers only, so
// that a loader reads the format and then just the part of the data it
// decodes, never the whole file. Also the bytes handed to SDL's WAV reader
// made safe: SDL reserves a chunk's declared length before it reads the
// chunk, so chunk lengths that run past the bytes present are cut first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/RegularFile.h"

namespace halvek::platform {

// The longest format chunk read. Real ones hold 16 to a few hundred bytes
// (Microsoft ADPCM's coefficient table is the longest).
inline constexpr std::uint32_t kWavLongestFormatChunk = 64 * 1024;

// A WAV file's format chunk and its data chunk's place, as SDL finds them:
// the first "fmt " chunk, then the first "data" chunk after it, within the
// RIFF chunk (or the whole file when it starts at "WAVE"). Lengths past the
// end of the file are cut to the bytes present.
struct WavLayout {
    std::vector<std::uint8_t> format;  // the format chunk's contents
    std::uint64_t dataOffset = 0;      // where the data chunk's contents start
    std::uint64_t dataLength = 0;      // the bytes of data present
    std::uint32_t blockAlign = 0;      // bytes of one block of the format
    std::uint32_t framesPerBlock = 0;  // sample frames one block decodes to
};

// Opens `path` (a regular file only: a FIFO, device or socket is refused
// without waiting on it). False, with SDL's error set, when it cannot be
// opened or holds no bytes.
bool openWavFile(const std::string& path, RegularFile& file);

// Reads the chunk headers of `file` up to its data chunk. False when there
// is no format chunk followed by a data chunk, the format chunk is longer
// than kWavLongestFormatChunk or its block size is zero: then SDL's reader,
// given readWavHead, says what is wrong.
bool readWavLayout(const RegularFile& file, WavLayout& layout);

// The file's first bytes (at most kWavLongestFormatChunk + 4 KiB) with their
// chunk lengths cut, for SDL to read when readWavLayout finds no sound.
std::vector<std::uint8_t> readWavHead(const RegularFile& file);

// Cuts the RIFF length and each chunk's length to the bytes that follow it.
// Bytes that start neither with "RIFF" ... "WAVE" nor with "WAVE" (a file
// without its RIFF header, which SDL reads too) stay as they are.
void clampWavChunkLengths(std::vector<std::uint8_t>& bytes);

} // namespace halvek::platform
