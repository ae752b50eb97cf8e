// The editor's watchdog thread and its SIGTERM and SIGHUP handler.
#include "editor/app/FrameWatchdog.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <unistd.h>

#include "editor/commands/SceneRecovery.h"
#include "engine/core/GpuWaitWatch.h"
#include "engine/core/TerminalText.h"

namespace halvek {

namespace {

// Turns a whole-second limit into nanoseconds, so that it can be compared with the difference of
// two monotonicNowNs() readings; for example, 5 s gives 5000000000.
std::int64_t nanoseconds(std::chrono::seconds s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(s).count();
}

// Only the first signal is recorded. A second SIGTERM or SIGHUP changes neither the signal name
// nor the moment the grace period in check() is measured from. The signal and the time are stored
// before the flag, so a reader that sees stopRequested true finds them already set.
void onStopSignal(int signal) {
    GpuWaitState& state = gpuWaitState();
    if (state.stopRequested.load()) return;
    state.stopSignal.store(signal);
    state.stopRequestedAtNs.store(monotonicNowNs());
    state.stopRequested.store(true);
}

} // namespace

// A null ending falls back to _exit, which ends the process without running destructors or atexit
// handlers, so a main thread stuck in the driver is never waited for. A null stall limit falls
// back to gpuStallLimit().
FrameWatchdog::FrameWatchdog(Ending ending, StallLimit stallLimit)
    : ending_(std::move(ending)), stallLimit_(std::move(stallLimit)) {
    if (!ending_) ending_ = [](int code) { _exit(code); };
    if (!stallLimit_) stallLimit_ = [] { return gpuStallLimit(); };
}

// stopping_ is set under wakeMutex_, so run() cannot miss it between its test and its wait. The
// notify cuts the 250 ms wait short before the join.
FrameWatchdog::~FrameWatchdog() {
    {
        const std::lock_guard lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The source is stored before the thread exists, so the thread's first check already sees it.
void FrameWatchdog::start(RecoverySource source) {
    {
        const std::lock_guard lock(documentMutex_);
        source_ = std::move(source);
    }
    thread_ = std::thread([this] { run(); });
}

// Because it takes documentMutex_, this waits for a saveRecovery() in progress. After it,
// saveRecovery() reports that the scene was closing instead of calling the dropped source, whose
// captured state may be going away.
void FrameWatchdog::forgetDocument() {
    const std::lock_guard lock(documentMutex_);
    source_ = nullptr;
}

// The mutex is released while check() runs, so the destructor can set stopping_ while a recovery
// is being written. The loop also ends once a check has ended the run, which matters when ending_
// returns instead of ending the process.
void FrameWatchdog::run() {
    std::unique_lock lock(wakeMutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        if (stopping_) break;
        lock.unlock();
        const bool ended = check(monotonicNowNs());
        lock.lock();
        if (ended) break;
    }
}

// stallLimit_ is asked only while a wait is in progress; waitingSinceNs is 0 otherwise. A stall is
// reported before a pending stop request. For example, with a 10 s limit, a wait begun at 100 s
// ends the run at the first check at or after 110 s.
bool FrameWatchdog::check(std::int64_t nowNs) {
    GpuWaitState& state = gpuWaitState();
    if (ended_.load()) return true;
    const std::int64_t since = state.waitingSinceNs.load();
    const std::chrono::seconds limit = since != 0 ? stallLimit_() : kGpuStallLimit;
    if (since != 0 && nowNs - since >= nanoseconds(limit)) {
        const char* what = state.waitingFor.load();
        std::fprintf(stderr, "[Editor] The GPU has not finished a frame for %lld s (waiting in %s); ending the editor\n",
                     static_cast<long long>(limit.count()), what ? what : "a GPU wait");
    } else if (state.stopRequested.load() && nowNs - state.stopRequestedAtNs.load() >= nanoseconds(kStopGrace)) {
        std::fprintf(stderr, "[Editor] %s: the frame in progress did not end within %lld s; ending the editor\n",
                     stopSignalName(), static_cast<long long>(kStopGrace.count()));
    } else {
        return false;
    }
    // Only the first check that finds the run over ends it (the thread's
    // own and one called directly may meet).
    if (ended_.exchange(true)) return true;
    // Flushed on both sides because _exit does not flush stdio buffers, and the messages must
    // reach standard error before the process ends.
    std::fflush(stderr);
    saveRecovery();
    std::fflush(stderr);
    ending_(kGpuStallExitCode);
    return true;
}

// saved_ is set before anything is tried, so at most one attempt is made per watchdog, even when
// that attempt writes nothing. Later calls, from check() or from main's exit paths, return at
// once.
void FrameWatchdog::saveRecovery() {
    const std::lock_guard lock(documentMutex_);
    if (saved_) return;
    saved_ = true;
    if (!source_) {
        std::fprintf(stderr, "[Editor] No recovery file: the editor was already closing its scene\n");
        return;
    }
    // The source may wait up to its own timeout for the scene lock. documentMutex_ stays held
    // meanwhile, so forgetDocument() waits as well.
    const std::optional<RecoverySnapshot> snapshot = source_();
    if (!snapshot) {
        std::fprintf(stderr, "[Editor] No recovery file: the frame holding the scene did not return\n");
        return;
    }
    if (snapshot->sceneText.empty()) {
        const std::string name = snapshot->scenePath.empty() ? std::string("the open scene")
                                                             : snapshot->scenePath.filename().string();
        std::fprintf(stderr, "[Editor] No recovery file: %s holds no unsaved changes\n", terminalText(name).c_str());
        return;
    }
    const RecoveryWrite written = writeRecoveryFile(snapshot->scenePath, snapshot->sceneText, std::time(nullptr));
    // The whole path, so that it can be found whatever folder the editor ran in.
    std::error_code ec;
    // The error_code overload reports a failure, such as a working folder that is gone, instead of
    // throwing; the path is then shown as writeRecoveryFile returned it.
    std::filesystem::path where = std::filesystem::absolute(written.path, ec);
    if (ec) where = written.path;
    // Names are printed escaped: a control character in a folder's name
    // cannot steer the terminal or forge a line of its own.
    const std::string shown = terminalText(where.string());
    // ok together with a non-empty notBeside means the file went to the user's recovery folder, so
    // the reason it is not beside the scene is shown with it.
    if (written.ok && !written.notBeside.empty()) {
        std::fprintf(stderr, "[Editor] The open scene was written to %s (not beside its file: %s)\n", shown.c_str(),
                     terminalText(written.notBeside).c_str());
    } else if (written.ok) {
        std::fprintf(stderr, "[Editor] The open scene was written to %s\n", shown.c_str());
    } else {
        std::fprintf(stderr, "[Editor] The open scene could not be written to %s: %s\n", shown.c_str(),
                     terminalText(written.reason).c_str());
    }
}

// SA_RESTART lets system calls that the signal interrupts resume instead of failing with EINTR.
void installStopSignals() {
    gpuWaitState();  // made before the handler can run
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // An editor started to outlive its terminal (nohup) keeps ignoring it.
    struct sigaction hangUp {};
    // When the current SIGHUP disposition cannot be read, the handler is installed anyway. Only a
    // SIGHUP already set to SIG_IGN is left as it is.
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

// Any value other than SIGHUP is named SIGTERM, including 0 when no signal has been recorded.
const char* stopSignalName() {
    return gpuWaitState().stopSignal.load() == SIGHUP ? "SIGHUP" : "SIGTERM";
}

} // namespace halvek
