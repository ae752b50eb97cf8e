// The preparation pool's workers held for the length of one frame: each takes
// the blocks of pass after pass, and side jobs offered in between, without
// going back to sleep between passes, so a frame pays for waking its workers
// once instead of once per pass. The caller works every pass itself and
// returns from it as soon as every block has run: a worker that is late or
// busy elsewhere only takes fewer blocks, and one that comes after the end
// finds none. Which thread runs a block never changes what is written for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "engine/jobs/JobSystem.h"

namespace halvek {

class PassCrew {
public:
    PassCrew() = default;
    // Lets the helpers go; side jobs nobody took run here first.
    ~PassCrew();
    PassCrew(const PassCrew&) = delete;
    PassCrew& operator=(const PassCrew&) = delete;

    // Calls up to `helpers` workers of `jobs` in and returns at once.
    void start(JobSystem& jobs, std::size_t helpers);
    bool started() const { return shared_ != nullptr; }

    // Calls body(begin, end) once for every block [k * block, min((k + 1) *
    // block, count)), here and on the helpers; returns when every block has
    // run, then rethrows the first exception of a block. Without helpers the
    // blocks run here in order.
    template <typename Body>
    void run(std::size_t count, std::size_t block, Body&& body);

    // run(), with the caller doing `first()` before it joins the blocks, so
    // that ordered work of its own overlaps the helpers' pass. Errors of
    // `first` are rethrown once every block has run.
    template <typename Body, typename First>
    void runBeside(std::size_t count, std::size_t block, Body&& body, First&& first);

    // A job for the first helper that is free; it must not throw. Jobs still
    // waiting when the crew ends run on the caller then; without helpers it
    // runs at once.
    void offer(std::function<void()> job);

private:
    // One pass, shared with the helpers that join it; the last holder frees it.
    struct Pass {
        std::atomic<int> refs{1};
        std::atomic<std::size_t> next{0};      // first index not handed out
        std::atomic<std::size_t> finished{0};  // indices whose block has run
        std::atomic<int> ended{0};             // 1 once finished reached count
        std::size_t count = 0;
        std::size_t block = 1;
        void (*run)(void* body, std::size_t begin, std::size_t end) = nullptr;
        void* body = nullptr;  // the caller's; called only for a block taken before the end
        std::mutex errorMutex;
        std::exception_ptr error;
    };
    struct Shared {
        std::atomic<int> refs{1};
        std::atomic<std::uint32_t> events{0};  // bumped by every pass, offer and the end
        std::atomic<int> sleepers{0};
        std::mutex mutex;  // the fields below
        bool ended = false;
        Pass* pass = nullptr;  // the newest pass, kept until the next one
        std::uint64_t passNumber = 0;
        std::vector<std::function<void()>> offered;
    };

    static void release(Pass* pass);
    static void release(Shared* shared);
    // Takes blocks until none is left.
    static void work(Pass& pass);
    static void waitForEnd(Pass& pass);
    static void helperLoop(Shared& shared);
    // Queues `helpers` more helpers on `jobs`.
    static void callIn(JobSystem& jobs, Shared& shared, std::size_t helpers);
    void publish(Pass* pass);

    Shared* shared_ = nullptr;
};

template <typename Body>
void PassCrew::run(std::size_t count, std::size_t block, Body&& body) {
    runBeside(count, block, body, [] {});
}

template <typename Body, typename First>
void PassCrew::runBeside(std::size_t count, std::size_t block, Body&& body, First&& first) {
    block = std::max<std::size_t>(block, 1);
    if (!shared_ || count <= block) {
        first();
        for (std::size_t begin = 0; begin < count; begin += block) body(begin, std::min(begin + block, count));
        return;
    }
    using BodyType = std::remove_reference_t<Body>;
    auto* pass = new Pass;
    pass->count = count;
    pass->block = block;
    pass->body = const_cast<void*>(static_cast<const void*>(std::addressof(body)));
    pass->run = [](void* b, std::size_t begin, std::size_t end) { (*static_cast<BodyType*>(b))(begin, end); };
    publish(pass);
    std::exception_ptr firstError;
    try {
        first();
    } catch (...) {
        firstError = std::current_exception();
    }
    work(*pass);
    waitForEnd(*pass);
    std::exception_ptr error = firstError ? firstError : pass->error;
    release(pass);
    if (error) std::rethrow_exception(error);
}

} // namespace halvek
