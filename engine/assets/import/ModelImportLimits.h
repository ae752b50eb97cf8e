// The limits every model reader holds a file to before it builds anything, so
// that what an import costs follows from the bytes the file holds.
#pragma once

#include <cstddef>

namespace halvek {

// The most a single model may produce: vertices, indices and bones (for FBX,
// the decompressed arrays the file declares) together. A larger model is
// refused before any of it is built.
constexpr std::size_t kModelImportBudget = std::size_t{512} << 20;

// Deepest nesting of objects and arrays (glTF JSON) or of { } scopes and node
// records (FBX) that a model file may use; the libraries parse these
// recursively.
constexpr std::size_t kModelMaxNesting = 256;

// An OBJ file may turn each of its bytes into at most this many triangle
// corners (each a vertex and an index, 68 bytes): real files stay far below
// (a file of single-digit hexagons reaches 0.86), while a single fan line
// "f 1 1 1 ..." reaches 1.5.
constexpr std::size_t kObjCornersPerByte = 1;

// The best ratio deflate reaches: one compressed byte stands for at most this
// many output bytes.
constexpr std::size_t kDeflateMaxRatio = 1032;

} // namespace halvek
