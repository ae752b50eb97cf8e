// One pass of frame preparation over many items, shared between the caller
// and the pool's workers in blocks taken from a common counter. The caller
// works from the start and returns as soon as every block has run: a worker
// that is busy elsewhere or not scheduled yet only takes fewer blocks, and
// one that comes after the end finds none and leaves. Which thread runs an
// item never changes what is written for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include "engine/jobs/JobSystem.h"

namespace halvek {

namespace sweep_detail {

// Shared with the workers' jobs; the last holder frees it.
struct SweepState {
    std::atomic<int> refs{1};
    std::atomic<std::size_t> next{0};      // first item not handed out
    std::atomic<std::size_t> finished{0};  // items whose block has run
    std::atomic<int> ended{0};             // 1 once finished reached count
    std::size_t count = 0;
    std::size_t block = 1;
    void (*run)(void* body, std::size_t begin, std::size_t end) = nullptr;
    void* body = nullptr;  // the caller's; called only for a block taken before the end
    std::mutex errorMutex;
    std::exception_ptr error;
};

void release(SweepState* state);
// Takes blocks until none is left.
void work(SweepState& state);
// Returns once every block has run.
void waitForEnd(SweepState& state);

} // namespace sweep_detail

// Calls body(i) once for every i in [0, count), in blocks of `block`, on the
// caller and on up to `helpers` workers of `jobs`. The first exception of a
// block is rethrown once every block has run.
template <typename Body>
void sweepItems(JobSystem& jobs, std::size_t helpers, std::size_t count, std::size_t block, Body&& body) {
    using namespace sweep_detail;
    if (count == 0) return;
    block = std::max<std::size_t>(block, 1);
    const std::size_t blocks = (count + block - 1) / block;
    helpers = std::min(helpers, blocks - 1);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    using BodyType = std::remove_reference_t<Body>;
    auto* state = new SweepState;
    state->count = count;
    state->block = block;
    state->body = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
    state->run = [](void* b, std::size_t begin, std::size_t end) {
        BodyType& f = *static_cast<BodyType*>(b);
        for (std::size_t i = begin; i < end; ++i) f(i);
    };
    // A reference for every job that might be queued, handed back for those
    // that could not be.
    state->refs.fetch_add(static_cast<int>(helpers), std::memory_order_relaxed);
    std::uint64_t queued = 0;
    try {
        queued = jobs.post(helpers, [state] {
            work(*state);
            release(state);
        });
    } catch (...) {
        // No helpers: the caller takes every block.
    }
    state->refs.fetch_sub(static_cast<int>(helpers - queued), std::memory_order_relaxed);
    work(*state);
    waitForEnd(*state);
    std::exception_ptr error = state->error;
    release(state);
    if (error) std::rethrow_exception(error);
}

} // namespace halvek
