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

// Reads the whole file and cuts its chunk lengths. False, with SDL's error
// set, when the file cannot be opened, holds no bytes or more than 2 GiB.
bool readWavFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// Cuts the RIFF length and each chunk's length to the bytes that follow it.
// Bytes that start neither with "RIFF" ... "WAVE" nor with "WAVE" (a file
// without its RIFF header, which SDL reads too) stay as they are.
void clampWavChunkLengths(std::vector<std::uint8_t>& bytes);

} // namespace halvek::platform
