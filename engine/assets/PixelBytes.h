// The byte vector that carries image pixels from the decoder to the render
// backend. Growing it leaves the new bytes unwritten, so a decode can size it
// for its result and write straight into it, and a block sized for an image
// that then fails to decode costs no memory for pages it never wrote. Its
// block may be one lent to it (PixelBlockLoan.h) rather than the heap's.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/assets/PixelBlockLoan.h"
#include "engine/core/DefaultInitAllocator.h"

namespace halvek {

struct PixelAllocator : DefaultInitAllocator<std::uint8_t> {
    template <typename U>
    struct rebind {
        using other = std::conditional_t<std::is_same_v<U, std::uint8_t>, PixelAllocator, DefaultInitAllocator<U>>;
    };

    std::uint8_t* allocate(std::size_t n) {
        if (std::uint8_t* lent = PixelBlockLoan::take(n)) return lent;
        return DefaultInitAllocator<std::uint8_t>::allocate(n);
    }
    void deallocate(std::uint8_t* p, std::size_t n) noexcept {
        if (PixelBlockLoan::lent(p)) return;
        DefaultInitAllocator<std::uint8_t>::deallocate(p, n);
    }
    bool operator==(const PixelAllocator&) const noexcept { return true; }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator>;

} // namespace halvek
