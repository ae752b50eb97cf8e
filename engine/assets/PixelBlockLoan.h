// A block of someone else's memory lent to the next pixel vector of its size
// (PixelBytes) asked for on the lender's thread: an import worker decodes an
// image straight into the memory files it then seals and hands over whole,
// rather than copying the image out of a heap block into them. A vector
// never frees a lent block; the lender lets go of it once no vector uses it,
// and the loan is withdrawn only then. One loan at a time in a process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace halvek {

class PixelBlockLoan {
public:
    // Offers [block, block + bytes) on the calling thread; a second loan
    // while one is offered lends nothing.
    PixelBlockLoan(std::uint8_t* block, std::size_t bytes)
        : block_(block), bytes_(bytes), thread_(std::this_thread::get_id()) {
        PixelBlockLoan* none = nullptr;
        if (block_ == nullptr || !current().compare_exchange_strong(none, this, std::memory_order_acq_rel))
            block_ = nullptr;
    }
    // Withdraws the loan: the vector that took the block must be gone (or
    // never touch it again).
    ~PixelBlockLoan() {
        PixelBlockLoan* self = this;
        current().compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
    PixelBlockLoan(const PixelBlockLoan&) = delete;
    PixelBlockLoan& operator=(const PixelBlockLoan&) = delete;

    // True once a vector took the block.
    bool taken() const { return taken_; }

    // The allocator's side: the lent block, when one of exactly `bytes` is
    // offered on this thread and not taken yet; null otherwise.
    static std::uint8_t* take(std::size_t bytes) {
        PixelBlockLoan* loan = current().load(std::memory_order_acquire);
        if (loan == nullptr || loan->block_ == nullptr || loan->taken_ || loan->bytes_ != bytes ||
            loan->thread_ != std::this_thread::get_id())
            return nullptr;
        loan->taken_ = true;
        return loan->block_;
    }
    // True for a lent block, which the heap must not free.
    static bool lent(const void* block) {
        const PixelBlockLoan* loan = current().load(std::memory_order_acquire);
        return loan != nullptr && block != nullptr && block == loan->block_;
    }

private:
    // Read by every pixel vector's allocation, written only by a lender.
    static std::atomic<PixelBlockLoan*>& current() {
        static std::atomic<PixelBlockLoan*> loan{nullptr};
        return loan;
    }

    std::uint8_t* block_ = nullptr;
    std::size_t bytes_ = 0;
    std::thread::id thread_;
    bool taken_ = false;
};

} // namespace halvek
