// Radical inverse in a given base.
#include "render/resources/Halton.h"

namespace halvek {

float haltonSequence(std::uint64_t index, std::uint32_t base) {
    if (base < 2) return 0.0f;  // base 0 or 1 would never end or divide by zero
    float r = 0.0f;
    float f = 1.0f;
    while (index > 0) {
        f = f / static_cast<float>(base);
        r = r + f * static_cast<float>(index % base);
        index = index / base;
    }
    return r;
}

} // namespace halvek
