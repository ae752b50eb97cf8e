// Block hand-out and the end of a shared item pass.
#include "render/prepare/ItemSweep.h"

#include <chrono>
#include <thread>

namespace halvek::sweep_detail {

void release(SweepState* state) {
    // The last holder to release deletes the state. acq_rel makes every holder's writes visible
    // before the delete.
    if (state->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

void work(SweepState& state) {
    for (;;) {
        // Each thread claims the next block with a single fetch_add. A claim at or past count ends
        // this thread's share of the work.
        const std::size_t begin = state.next.fetch_add(state.block, std::memory_order_relaxed);
        if (begin >= state.count) return;
        const std::size_t end = std::min(begin + state.block, state.count);
        try {
            state.run(state.body, begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(state.errorMutex);
            if (!state.error) state.error = std::current_exception();
        }
        const std::size_t done = end - begin;
        // Whichever thread completes the final items sets ended and wakes the waiters, in whatever
        // order the blocks finished.
        if (state.finished.fetch_add(done, std::memory_order_acq_rel) + done == state.count) {
            state.ended.store(1, std::memory_order_release);
            state.ended.notify_all();
        }
    }
}

void waitForEnd(SweepState& state) {
    // The blocks still out are short: poll a little before sleeping.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (state.ended.load(std::memory_order_acquire) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            // The wait blocks only while ended still holds 0.
            state.ended.wait(0, std::memory_order_acquire);
        } else {
            std::this_thread::yield();
        }
    }
}

} // namespace halvek::sweep_detail
