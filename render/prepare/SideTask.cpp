// Side jobs that the caller takes back when no worker has started them.
#include "render/prepare/SideTask.h"

#include <chrono>

#include "engine/jobs/Polling.h"

namespace halvek {

SideTask::~SideTask() {
    if (!state_) return;
    // Unwinding or not, the work touches the caller's data: it must be over.
    try {
        endHere(false);
    } catch (...) {
        // An error of work nobody asked for any more.
    }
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

std::function<void()> SideTask::prepareJob(std::function<void()> work) {
    auto* state = new State;
    state->work = std::move(work);
    state_ = state;
    return [state] {
        if (take(*state)) run(*state);
        release(state);
    };
}

void SideTask::start(PassCrew& crew, std::function<void()> work) {
    std::function<void()> job = prepareJob(std::move(work));
    if (!crew.started()) {
        // Nobody to offer it to: finish() runs it here.
        state_->refs.store(1, std::memory_order_relaxed);
        return;
    }
    try {
        crew.offer(std::move(job));
    } catch (...) {
        state_->refs.store(1, std::memory_order_relaxed);
    }
}

void SideTask::start(JobSystem& jobs, std::function<void()> work) {
    std::function<void()> job = prepareJob(std::move(work));
    std::uint64_t queued = 0;
    try {
        queued = jobs.post(1, job);
    } catch (...) {
    }
    // The posted copy holds the job's reference; the one here is dropped
    // without running, so only the caller's counts when nothing was queued.
    if (queued == 0) state_->refs.store(1, std::memory_order_relaxed);
}

bool SideTask::endHere(bool runIfUntaken) {
    State& state = *state_;
    bool ran = true;
    if (take(state)) {
        if (runIfUntaken) {
            run(state);
        } else {
            state.phase.store(2, std::memory_order_release);  // withdrawn
            ran = false;
        }
    } else {
        // A worker has it: poll a little, then sleep until it ends.
        pollFor(std::chrono::microseconds(100), [&state] { return state.phase.load(std::memory_order_acquire) == 2; });
        while (state.phase.load(std::memory_order_acquire) != 2) state.phase.wait(1, std::memory_order_acquire);
    }
    std::exception_ptr error = ran ? state.error : nullptr;
    release(state_);
    state_ = nullptr;
    if (error) std::rethrow_exception(error);
    return ran;
}

void SideTask::finish() {
    if (state_) endHere(true);
}

bool SideTask::settle() { return state_ ? endHere(false) : false; }

} // namespace halvek
