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
    PixelBlockLoan(std::uint8_t* block, std::size_t bytes) {
        std::thread::id none;
        if (block == nullptr || !state().lender.compare_exchange_strong(none, std::this_thread::get_id())) return;
        holder_ = true;
        state().bytes = bytes;
        state().taken = false;
        state().block.store(block, std::memory_order_release);
    }
    // Withdraws the loan: the vector that took the block must be gone (or
    // never touch it again).
    ~PixelBlockLoan() {
        if (!holder_) return;
        state().block.store(nullptr, std::memory_order_release);
        state().lender.store(std::thread::id());
    }
    PixelBlockLoan(const PixelBlockLoan&) = delete;
    PixelBlockLoan& operator=(const PixelBlockLoan&) = delete;

    // True once a vector took the block.
    bool taken() const { return holder_ && state().taken; }

    // The allocator's side: the lent block, when one of exactly `bytes` is
    // offered on this thread and not taken yet; null otherwise.
    static std::uint8_t* take(std::size_t bytes) {
        // Only the lender's own thread reads on: the rest is its alone.
        if (state().lender.load() != std::this_thread::get_id()) return nullptr;
        if (state().taken || state().bytes != bytes) return nullptr;
        state().taken = true;
        return state().block.load(std::memory_order_relaxed);
    }
    // True for a lent block, which the heap must not free.
    static bool lent(const void* block) {
        return block != nullptr && block == state().block.load(std::memory_order_acquire);
    }

private:
    // The process's one loan; read by every pixel vector's allocation.
    struct State {
        std::atomic<std::thread::id> lender{};
        std::atomic<std::uint8_t*> block{nullptr};
        std::size_t bytes = 0;  // the lender's thread's alone
        bool taken = false;     // the lender's thread's alone
    };
    static State& state() {
        static State loan;
        return loan;
    }

    bool holder_ = false;
};

} // namespace halvek
