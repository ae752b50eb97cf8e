// Helpers of one frame preparation: joining passes, side jobs, waiting.
#include "render/prepare/PassCrew.h"

#include <chrono>

#include "engine/jobs/Polling.h"

namespace halvek {

namespace {

// A helper between passes spins a little, then yields its core for a while
// (the caller's ordered work between passes is rarely longer), then sleeps.
constexpr auto kHelperPoll = std::chrono::microseconds(1000);
// The caller waits for the blocks still out, which are short.
constexpr auto kCallerPoll = std::chrono::microseconds(50);

} // namespace

PassCrew::~PassCrew() {
    if (!shared_) return;
    std::vector<std::function<void()>> leftover;
    Pass* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->ended = true;
        leftover.swap(shared_->offered);
        last = shared_->pass;
        shared_->pass = nullptr;
    }
    shared_->events.fetch_add(1, std::memory_order_seq_cst);
    if (shared_->sleepers.load(std::memory_order_seq_cst) > 0) shared_->events.notify_all();
    for (auto& job : leftover) job();
    if (last) release(last);
    release(shared_);
}

void PassCrew::start(JobSystem& jobs, std::size_t helpers) {
    if (shared_ || helpers == 0) return;
    auto* shared = new Shared;
    // Waking a sleeping worker is a system call that can cost the waker tens
    // of microseconds per thread, so the caller wakes one helper and that
    // one calls in the rest while the caller gets on with the frame.
    shared->refs.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t queued = 0;
    try {
        queued = jobs.post(1, [shared, &jobs, others = helpers - 1] {
            callIn(jobs, *shared, others);
            helperLoop(*shared);
            release(shared);
        });
    } catch (...) {
        // No helpers: every pass runs here.
    }
    if (queued == 0) {
        release(shared);  // the starter's reference
        release(shared);
        return;
    }
    shared_ = shared;
}

void PassCrew::callIn(JobSystem& jobs, Shared& shared, std::size_t helpers) {
    if (helpers == 0) return;
    // A reference for every helper that might be queued, handed back for
    // those that could not be.
    shared.refs.fetch_add(static_cast<int>(helpers), std::memory_order_relaxed);
    std::uint64_t queued = 0;
    try {
        queued = jobs.post(helpers, [s = &shared] {
            helperLoop(*s);
            release(s);
        });
    } catch (...) {
        // Fewer helpers: the others take more blocks.
    }
    shared.refs.fetch_sub(static_cast<int>(helpers - queued), std::memory_order_relaxed);
}

void PassCrew::offer(std::function<void()> job) {
    if (!shared_) {
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->offered.push_back(std::move(job));
    }
    shared_->events.fetch_add(1, std::memory_order_seq_cst);
    if (shared_->sleepers.load(std::memory_order_seq_cst) > 0) shared_->events.notify_all();
}

void PassCrew::publish(Pass* pass) {
    pass->refs.fetch_add(1, std::memory_order_relaxed);  // the crew's, until the next pass
    Pass* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        previous = shared_->pass;
        shared_->pass = pass;
        ++shared_->passNumber;
    }
    shared_->events.fetch_add(1, std::memory_order_seq_cst);
    if (shared_->sleepers.load(std::memory_order_seq_cst) > 0) shared_->events.notify_all();
    if (previous) release(previous);
}

void PassCrew::release(Pass* pass) {
    if (pass->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete pass;
}

void PassCrew::release(Shared* shared) {
    if (shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

void PassCrew::work(Pass& pass) {
    for (;;) {
        const std::size_t begin = pass.next.fetch_add(pass.block, std::memory_order_relaxed);
        if (begin >= pass.count) return;
        const std::size_t end = std::min(begin + pass.block, pass.count);
        try {
            pass.run(pass.body, begin, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(pass.errorMutex);
            if (!pass.error) pass.error = std::current_exception();
        }
        const std::size_t done = end - begin;
        if (pass.finished.fetch_add(done, std::memory_order_acq_rel) + done == pass.count) {
            pass.ended.store(1, std::memory_order_release);
            pass.ended.notify_all();
        }
    }
}

void PassCrew::waitForEnd(Pass& pass) {
    if (pollFor(kCallerPoll, [&pass] { return pass.ended.load(std::memory_order_acquire) != 0; })) return;
    while (pass.ended.load(std::memory_order_acquire) == 0) pass.ended.wait(0, std::memory_order_acquire);
}

void PassCrew::helperLoop(Shared& shared) {
    std::uint64_t seenPass = 0;
    for (;;) {
        const std::uint32_t events = shared.events.load(std::memory_order_seq_cst);
        std::function<void()> job;
        Pass* pass = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.ended) return;
            if (!shared.offered.empty()) {
                job = std::move(shared.offered.back());
                shared.offered.pop_back();
            } else if (shared.passNumber != seenPass) {
                seenPass = shared.passNumber;
                pass = shared.pass;
                pass->refs.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (job) {
            job();
            continue;
        }
        if (pass) {
            work(*pass);
            release(pass);
            continue;
        }
        // Nothing new: wait for the next event.
        if (pollFor(kHelperPoll, [&] { return shared.events.load(std::memory_order_acquire) != events; })) continue;
        shared.sleepers.fetch_add(1, std::memory_order_seq_cst);
        shared.events.wait(events, std::memory_order_seq_cst);
        shared.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

} // namespace halvek
