// Radical-inverse (Halton) sequence used for sub-pixel camera jitter.
#pragma once

#include <cstdint>

namespace halvek {

// The radical inverse of `index` in `base`; 0 for index 0. Base must be >= 2.
float haltonSequence(std::uint64_t index, std::uint32_t base);

} // namespace halvek
