// A job of frame preparation that runs beside the item passes: a helper of
// the crew may start it, and if none has when the caller needs the result,
// the caller runs it itself, so busy or descheduled helpers never make it
// wait for a job nobody has begun.
#pragma once

#include <atomic>
#include <exception>
#include <functional>

#include "engine/jobs/JobSystem.h"
#include "render/prepare/PassCrew.h"

namespace halvek {

class SideTask {
public:
    SideTask() = default;
    // Settles a started task, so its work never outlives the caller.
    ~SideTask();
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Offers `work` to the crew, or queues it on the pool to run between
    // frames; `work` may throw, finish() and settle() rethrow.
    void start(PassCrew& crew, std::function<void()> work);
    void start(JobSystem& jobs, std::function<void()> work);
    bool started() const { return state_ != nullptr; }

    // The work has ended when this returns: run here unless a worker has it.
    void finish();

    // Withdraws the work if nobody has begun it, else waits for its end;
    // true when it ran.
    bool settle();

private:
    struct State {
        std::atomic<int> refs{2};     // the caller's and the offered job's
        std::atomic<int> phase{0};    // 0 not taken, 1 running, 2 ended
        std::function<void()> work;
        std::exception_ptr error;
    };
    // Makes the state for `work`; returns the job that a worker runs.
    std::function<void()> prepareJob(std::function<void()> work);
    // Ends the state's use by the caller; true when the work ran.
    bool endHere(bool runIfUntaken);
    static void release(State* state);
    static bool take(State& state);
    static void run(State& state);

    State* state_ = nullptr;
};

} // namespace halvek
