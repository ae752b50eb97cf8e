// A job of frame preparation that runs beside the item passes: a worker may
// start it, and if none has when the caller needs the result, the caller
// runs it itself, so a busy or descheduled pool never makes it wait for a
// job nobody has begun.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

#include "engine/jobs/JobSystem.h"

namespace halvek {

class SideTask {
public:
    SideTask() = default;
    // Runs or waits for a started task, so its work never outlives the caller.
    ~SideTask();
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Offers `work` to the pool; `work` may throw, finish() rethrows.
    void start(JobSystem& jobs, std::function<void()> work);
    bool started() const { return state_ != nullptr; }

    // The work has ended when this returns: run here unless a worker has it.
    void finish();

private:
    struct State {
        std::atomic<int> refs{2};     // the caller's and the queued job's
        std::atomic<int> phase{0};    // 0 not taken, 1 running, 2 ended
        std::function<void()> work;
        std::exception_ptr error;
    };
    static void release(State* state);
    static bool take(State& state);
    static void run(State& state);

    State* state_ = nullptr;
};

} // namespace halvek
