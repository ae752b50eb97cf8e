// Pixels that lie in memory mapped in from elsewhere rather than in a block
// of the process's own: an image an import worker decoded is read where the
// worker wrote it, with no copy on the way to the GPU. Whoever holds it
// holds the mapping; the last holder to let go of it unmaps it.
#pragma once

#include <cstdint>

namespace halvek {

class MappedPixels {
public:
    virtual ~MappedPixels() = default;

    virtual const std::uint8_t* data() const = 0;
    virtual std::uint64_t size() const = 0;
    // The bytes of [begin, end) are not read again; told in order from the
    // first byte, as an upload copies them. The parts of the mapping that
    // lie wholly below the first byte still wanted may go now.
    virtual void letGo(std::uint64_t begin, std::uint64_t end) = 0;
};

} // namespace halvek
