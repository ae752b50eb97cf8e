// Lends stb_image a block the caller already holds for the pixels of one
// decode, so that an image decoded after another of no greater size lands in
// memory that is already in use instead of fresh memory. stb_image allocates
// through the three functions below (they are its STBI_MALLOC, STBI_REALLOC
// and STBI_FREE); while a target is alive on a thread, the first block of
// exactly its size that stb_image asks for there is the lent one. Whether the
// decode's result ended up in it, holds() tells.
#pragma once

#include <cstddef>

namespace halvek {

class StbDecodeTarget {
public:
    // `block` holds `bytes` bytes and outlives the target.
    StbDecodeTarget(void* block, std::size_t bytes);
    ~StbDecodeTarget();
    StbDecodeTarget(const StbDecodeTarget&) = delete;
    StbDecodeTarget& operator=(const StbDecodeTarget&) = delete;

    // True when `pixels` is the lent block, still handed out: the decode's
    // result is in it and must not be freed.
    bool holds(const void* pixels) const;

    static void* allocate(std::size_t bytes);
    static void* reallocate(void* block, std::size_t bytes);
    static void release(void* block);

private:
    void* block_ = nullptr;
    std::size_t bytes_ = 0;
    bool inUse_ = false;  // handed to stb_image and not given back yet
    StbDecodeTarget* previous_ = nullptr;
};

} // namespace halvek
