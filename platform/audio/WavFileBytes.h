// The bytes of a WAV file made safe for SDL's WAV reader. SDL reserves a
// chunk's declared length before it reads the chunk, so a file of a few
// hundred bytes that declares a 4 GiB data chunk would ask for 4 GiB. Every
// RIFF chunk length that runs past the end of the file is cut to the bytes
// present; SDL reads a cut-short chunk only as far as it goes anyway, so what
// loads stays the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek::platform {

// Reads the whole file (a regular file only: a FIFO, device or socket is
// refused without waiting on it) and cuts its chunk lengths. False, with
// SDL's error set, when the file cannot be opened, holds no bytes or more
// than 2 GiB.
bool readWavFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// What cutWavData did: whether it cut the data chunk, and how many seconds
// of sound the chunk held before.
struct WavCut {
    bool cut = false;
    double secondsBefore = 0.0;
};

// Cuts the data chunk (of bytes already through clampWavChunkLengths) to its
// first `seconds` of sound at the file's rate, counted in whole blocks of
// its format: for IMA and Microsoft ADPCM the samples a block holds, for
// every other format one frame per block. A file whose format chunk cannot
// be read stays as it is.
WavCut cutWavData(std::vector<std::uint8_t>& bytes, std::uint32_t seconds);

// Cuts the RIFF length and each chunk's length to the bytes that follow it.
// Bytes that start neither with "RIFF" ... "WAVE" nor with "WAVE" (a file
// without its RIFF header, which SDL reads too) stay as they are.
void clampWavChunkLengths(std::vector<std::uint8_t>& bytes);

} // namespace halvek::platform
