// Walks the rows of a Radiance (HDR) file the way stb_image's decoder reads
// them, without decoding. The decoder loops forever on a run of length 0
// and reads the end of a file as zeros (which are such runs), and a flat row
// after run-length rows makes it read the rest flat: a file it could not
// finish is refused before it is decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace halvek {

// Empty when the decoder can read every row of the `width` x `height` pixels
// starting at `dataOffset` of the file's `fileBytes`; otherwise what stops
// it. The file's position is left where it was.
std::string hdrRowProblem(std::FILE* file, std::uint64_t fileBytes, std::uint64_t dataOffset, std::uint32_t width,
                          std::uint32_t height);

} // namespace halvek
