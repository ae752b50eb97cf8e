// What the render loop tells a watchdog about its waits on the GPU (a frame's
// fence, the next swapchain image, the present, the device going idle), and
// the stop request SIGTERM or SIGHUP leaves for the loop. One record per process: the
// waits happen on the main thread, a watchdog reads them from its own, and a
// signal handler may set the stop request (lock-free atomics only).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvek {

// A wait on the GPU that lasts this long on a machine with a core to spare
// means a frame the GPU does not finish: the editor's watchdog ends the
// editor then. A software GPU on a machine loaded several times over its
// cores takes 10 to 25 s for some frames of the starter scene (and its X
// server as long to take the picture) and then goes on, so the limit grows
// with the load: see gpuStallLimit(). A frame stuck for good waits for ever.
inline constexpr std::chrono::seconds kGpuStallLimit{30};
// The longest the limit grows to, however loaded the machine.
inline constexpr std::chrono::seconds kGpuStallLimitMost{300};
// Waits that can time out give up this much after the stall limit, so that a
// program without a watchdog does not hang for ever either.
inline constexpr std::chrono::seconds kGpuWaitGiveUpAfterStall{10};
// After SIGTERM the loop has this long to end on its own before the
// watchdog ends the process.
inline constexpr std::chrono::seconds kStopGrace{5};
// The exit code of a run ended because a frame did not finish on the GPU (a
// stall, a lost device, or a frame still stuck after SIGTERM).
inline constexpr int kGpuStallExitCode = 10;

struct GpuWaitState {
    // Steady clock (CLOCK_MONOTONIC) nanoseconds at the start of the wait in
    // progress; 0 while the render loop is not waiting on the GPU.
    std::atomic<std::int64_t> waitingSinceNs{0};
    // What is waited for ("fence", "present", ...): a string literal.
    std::atomic<const char*> waitingFor{nullptr};
    // Set once a wait timed out or the device was lost: the loop ends.
    std::atomic<bool> gpuFailed{false};
    // Set by SIGTERM or SIGHUP (and when it came, CLOCK_MONOTONIC
    // nanoseconds, and which signal it was).
    std::atomic<bool> stopRequested{false};
    std::atomic<std::int64_t> stopRequestedAtNs{0};
    std::atomic<int> stopSignal{0};
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the stop request is set from a signal handler");

GpuWaitState& gpuWaitState();

// CLOCK_MONOTONIC in nanoseconds (safe to call from a signal handler).
std::int64_t monotonicNowNs();

// The stall limit for a machine whose run queue holds `load` processes on
// `cores` cores: kGpuStallLimit while there is a core for each, growing in
// proportion to the load beyond that, at most kGpuStallLimitMost.
std::chrono::seconds gpuStallLimitFor(double load, unsigned cores);
// The stall limit now, from this machine's one-minute load average.
std::chrono::seconds gpuStallLimit();
// How long a wait that can time out is given now.
std::chrono::nanoseconds gpuWaitGiveUp();

// Marks a wait on the GPU for as long as it lives; a wait inside another (or on another thread
// beside it) keeps the first one's start.
class GpuWaitMark {
public:
    explicit GpuWaitMark(const char* what);
    ~GpuWaitMark();
    GpuWaitMark(const GpuWaitMark&) = delete;
    GpuWaitMark& operator=(const GpuWaitMark&) = delete;

private:
    bool outermost_ = false;
};

} // namespace halvek
