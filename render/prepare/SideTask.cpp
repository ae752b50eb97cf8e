// Side jobs that the caller takes back when no worker has started them.
#include "render/prepare/SideTask.h"

#include <chrono>
#include <thread>

namespace halvek {

SideTask::~SideTask() {
    if (!state_) return;
    // Unwinding or not, the work touches the caller's data: it must be over.
    if (take(*state_)) {
        state_->phase.store(2, std::memory_order_release);
    } else {
        while (state_->phase.load(std::memory_order_acquire) != 2) state_->phase.wait(1, std::memory_order_acquire);
    }
    release(state_);
}

void SideTask::release(State* state) {
    if (state->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

bool SideTask::take(State& state) {
    int expected = 0;
    return state.phase.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

void SideTask::run(State& state) {
    try {
        state.work();
    } catch (...) {
        state.error = std::current_exception();
    }
    state.phase.store(2, std::memory_order_release);
    state.phase.notify_all();
}

void SideTask::start(JobSystem& jobs, std::function<void()> work) {
    auto* state = new State;
    state->work = std::move(work);
    std::uint64_t queued = 0;
    try {
        queued = jobs.post(1, [state] {
            if (take(*state)) run(*state);
            release(state);
        });
    } catch (...) {
    }
    // Not queued: the caller's reference alone; finish() runs the work here.
    if (queued == 0) state->refs.store(1, std::memory_order_relaxed);
    state_ = state;
}

void SideTask::finish() {
    if (!state_) return;
    State& state = *state_;
    if (take(state)) {
        run(state);
    } else {
        // A worker has it: poll a little, then sleep until it ends.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (state.phase.load(std::memory_order_acquire) != 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        while (state.phase.load(std::memory_order_acquire) != 2) state.phase.wait(1, std::memory_order_acquire);
    }
    std::exception_ptr error = state.error;
    release(state_);
    state_ = nullptr;
    if (error) std::rethrow_exception(error);
}

} // namespace halvek
