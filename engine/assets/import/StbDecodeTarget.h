// Lets stb_image decode one image straight into a byte vector the caller
// holds, so that the pixels need no copy out of a block of stb_image's own,
// and an image decoded after another of no greater size lands in memory that
// is already in use instead of fresh memory. stb_image allocates through the
// three functions below (they are its STBI_MALLOC, STBI_REALLOC and
// STBI_FREE); while a target is alive on a thread, the first block of exactly
// the result's size (or one byte more, as its JPEG decoder asks) that
// stb_image asks for there is the vector's, sized for it at that moment
// without writing a byte. The vector has room for `room` bytes, so that the
// caller can widen the result in place (to RGBA8, or by its mip levels). A vector with too little room is
// left as it is and the target grows a vector of its own instead, which the
// caller only gets with the result: a decode that fails (a damaged header may
// ask for anything) leaves the caller's vector as it was and the grown block
// is freed with the target. Whether the decode's result ended up in the
// target's block, holds() tells; take() hands it over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/assets/PixelBytes.h"

namespace halvek {

class StbDecodeTarget {
public:
    // `storage` outlives the target; `bytes` is the size of the result, and
    // the block is taken from `storage` only when its capacity reaches `room`
    // (at least `bytes`, the default); a grown block is reserved to `room`.
    StbDecodeTarget(PixelBytes& storage, std::size_t bytes, std::size_t room = 0);
    ~StbDecodeTarget();
    StbDecodeTarget(const StbDecodeTarget&) = delete;
    StbDecodeTarget& operator=(const StbDecodeTarget&) = delete;

    // True when `pixels` is the target's block, still handed out: the
    // decode's result is in it and must not be freed.
    bool holds(const void* pixels) const;
    // The vector holding the result, as long as stb_image asked, once holds() said so:
    // the caller's own (which is left empty) when it had room, otherwise the
    // one grown for the decode (the caller's keeps its block). The target
    // holds nothing afterwards.
    PixelBytes take();
    // How many results were taken on this thread so far: each one a decode
    // that went in place.
    static std::uint64_t resultsTaken();

    static void* allocate(std::size_t bytes);
    static void* reallocate(void* block, std::size_t bytes);
    static void release(void* block);

private:
    static std::size_t bytesOf(const StbDecodeTarget* target);  // 0 without a target

    PixelBytes* storage_ = nullptr;
    PixelBytes grown_;              // used when storage_ has too little room
    std::size_t bytes_ = 0;
    std::size_t room_ = 0;
    PixelBytes* owner_ = nullptr;   // storage_ or &grown_ once the block was handed out
    void* block_ = nullptr;         // owner_'s block
    bool inUse_ = false;            // handed to stb_image and not given back yet
    StbDecodeTarget* previous_ = nullptr;
};

} // namespace halvek
