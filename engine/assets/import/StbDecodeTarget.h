// Lets stb_image decode one image straight into a byte vector the caller
// holds, so that the pixels need no copy out of a block of stb_image's own,
// and an image decoded after another of no greater size lands in memory that
// is already in use instead of fresh memory. stb_image allocates through the
// three functions below (they are its STBI_MALLOC, STBI_REALLOC and
// STBI_FREE); while a target is alive on a thread, the first block of exactly
// the result's size that stb_image asks for there is the vector's, which is
// sized for it at that moment. Whether the decode's result ended up in it,
// holds() tells.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/assets/PixelBytes.h"

namespace halvek {

class StbDecodeTarget {
public:
    // `storage` outlives the target; `bytes` is the size of the result.
    StbDecodeTarget(PixelBytes& storage, std::size_t bytes);
    ~StbDecodeTarget();
    StbDecodeTarget(const StbDecodeTarget&) = delete;
    StbDecodeTarget& operator=(const StbDecodeTarget&) = delete;

    // True when `pixels` is the vector's block, still handed out: the
    // decode's result is in it and must not be freed.
    bool holds(const void* pixels) const;

    static void* allocate(std::size_t bytes);
    static void* reallocate(void* block, std::size_t bytes);
    static void release(void* block);

private:
    PixelBytes* storage_ = nullptr;
    std::size_t bytes_ = 0;
    void* block_ = nullptr;  // the vector's block once it was handed out
    bool inUse_ = false;     // handed to stb_image and not given back yet
    StbDecodeTarget* previous_ = nullptr;
};

} // namespace halvek
