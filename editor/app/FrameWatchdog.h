// The editor's watchdog: a thread that watches the render loop's waits on the
// GPU and the SIGTERM stop request. When one wait lasts the stall limit (the
// GPU does not finish a frame: a driver spinning, a present the X server does
// not take) or the loop has not ended kStopGrace after SIGTERM, it says so on
// standard error, writes the open scene to a recovery file beside it and ends
// the process with kGpuStallExitCode: the main thread may be stuck inside the
// driver, where nothing else can reach it.
//
// The scene belongs to the main thread. The recovery source hands a snapshot
// only under the lock the main thread holds while it runs the frame function
// (the only place the scene changes); a main thread stuck in the GPU waits
// outside it, so the lock is free then. When the lock is not free within a
// short time (the main thread is stuck inside the frame function), no
// recovery file is written and the message says so. Nor is one written when
// the scene holds nothing its file does not: like every other way out, the
// watchdog keeps only unsaved work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace halvek {

struct RecoverySnapshot {
    std::filesystem::path scenePath;  // the file Save writes to
    // Empty when the scene holds nothing its file does not (judged under the
    // same lock): nothing is written then.
    std::string sceneText;
};
// Empty when the scene could not be taken in time.
using RecoverySource = std::function<std::optional<RecoverySnapshot>()>;

class FrameWatchdog {
public:
    // How the process ends (the program's is _exit; tests record the code).
    using Ending = std::function<void(int code)>;
    // The stall limit now (the program's follows the machine's load).
    using StallLimit = std::function<std::chrono::seconds()>;
    explicit FrameWatchdog(Ending ending = nullptr, StallLimit stallLimit = nullptr);
    ~FrameWatchdog();
    FrameWatchdog(const FrameWatchdog&) = delete;
    FrameWatchdog& operator=(const FrameWatchdog&) = delete;

    // Starts the thread (checks four times a second).
    void start(RecoverySource source);
    // From here on the scene is being torn down: a stall still ends the
    // process, without a recovery file. Waits for a recovery being written.
    void forgetDocument();
    // One check at `nowNs` (CLOCK_MONOTONIC): true when it ended the run.
    bool check(std::int64_t nowNs);
    // Writes the recovery file unless one was written already; says on
    // standard error where it went or why it could not.
    void saveRecovery();

private:
    void run();

    Ending ending_;
    StallLimit stallLimit_;
    std::mutex documentMutex_;
    RecoverySource source_;
    bool saved_ = false;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// SIGTERM and SIGHUP (the terminal the editor was started from closed) set
// the stop request the run loop and the watchdog see: the editor ends as it
// does on SIGTERM, its unsaved work kept in a recovery file. A SIGHUP the
// editor was started ignoring (nohup) stays ignored.
void installStopSignals();

// "SIGTERM" or "SIGHUP": the signal that set the stop request.
const char* stopSignalName();

} // namespace halvek
