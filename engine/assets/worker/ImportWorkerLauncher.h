// The import workers' launcher: the worker program kept running in a mode of
// its own, which forks a worker for each job the editor hands it. A forked
// worker starts with the program and its libraries already loaded and
// linked, so a small model's import no longer pays for a program's start.
//
// The editor talks to the launcher over two sockets of its own making: on
// the first it asks for a worker, handing over the worker's job, record and
// status descriptors, and is answered with the worker's number and a pidfd;
// on the second the launcher says that it is ready, and how each worker it
// forked ended (its wait status and processor time), since only the launcher
// can reap them. A forked worker sets its limits and reads its job exactly as
// a worker started on its own does, and dies with the launcher, which dies
// with the editor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

// halvek-import-worker --launcher <parent pid>
constexpr const char* kImportLauncherFlag = "--launcher";

// The launcher's descriptors: requests come on the first, news go out on the
// second; stdout and stderr are the editor's diagnostics pipe, or nothing.
constexpr int kImportLauncherRequestFd = 0;
constexpr int kImportLauncherNewsFd = 3;

// How one forked worker ended, as the launcher that reaped it saw it.
struct LaunchedWorkerEnd {
    std::uint64_t serial = 0;
    int waitStatus = 0;
    std::chrono::milliseconds cpu{0};
};

// A worker the launcher forked: its number in the launcher's news, the
// launcher's own number (see generation()), its pid and a pidfd that reaches
// it or nothing.
struct LaunchedWorker {
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
    pid_t pid = -1;
    FileDescriptor process;
};

// The editor's side of one launcher. launch() may be called from any thread;
// everything else from one thread at a time (the workers' watching thread,
// whose life the launcher's is tied to).
class ImportWorkerLauncher {
public:
    ImportWorkerLauncher() = default;
    ImportWorkerLauncher(const ImportWorkerLauncher&) = delete;
    ImportWorkerLauncher& operator=(const ImportWorkerLauncher&) = delete;
    ~ImportWorkerLauncher();

    // Starts `program` as a launcher, its output and that of its workers
    // going to `diagnostics` (nowhere when -1); why not, when it cannot be
    // started or may not be run. It is ready once it said so (see takeNews()).
    std::optional<std::string> start(const std::filesystem::path& program, int diagnostics = -1);
    // Stops the launcher, which ends its workers and whatever they started;
    // killed when it does not end in time, and reaped.
    void stop();

    bool started() const { return pid_ > 0; }
    bool ready() const;
    const std::filesystem::path& program() const { return program_; }
    // Counts the launchers started and stopped: a worker forked under another
    // number than the one now went with its launcher, and its number in the
    // news is this launcher's for another worker.
    std::uint64_t generation() const;
    // The descriptor the news come on, for poll(); -1 when not started.
    int news() const { return news_.get(); }

    // Reads the news waiting, without blocking: the ends of forked workers
    // are added to `ended`. False once the launcher is gone or said something
    // it never says: it must then be stopped.
    bool takeNews(std::vector<LaunchedWorkerEnd>& ended);

    // Forks a worker with these as its job, record and status descriptors;
    // nothing when the launcher is not ready, runs another program, or did
    // not answer in time (it is then no longer used until started again).
    std::optional<LaunchedWorker> launch(const std::filesystem::path& program, int job, int record, int status);

private:
    mutable std::mutex requests_;  // one request and its answer at a time
    FileDescriptor request_;
    FileDescriptor news_;
    FileDescriptor process_;
    pid_t pid_ = -1;
    bool ready_ = false;    // under requests_
    bool broken_ = false;   // under requests_: an answer went missing
    std::uint64_t generation_ = 0;  // under requests_
    std::filesystem::path program_;
};

// The environment a launcher or worker gets: the system's own PATH, for a
// stand-in script, and nothing of the editor's (its keys, display, home).
std::vector<std::string> importWorkerEnvironment();

// Starts the worker program with `arguments` after its path, each pair's
// first descriptor placed at its second, stdout and stderr on `diagnostics`
// (on /dev/null when -1), no other descriptor, importWorkerEnvironment(),
// default signal handling whatever the caller set, and a process group of
// its own. posix_spawn's result: 0, or why it could not.
int spawnWorkerProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<int, int>>& descriptors, int diagnostics, pid_t& pid);

// What a worker runs once it is set up: the import (runImportJob()), or a
// test's own stand-in. Returns the process exit code.
using ImportJobRun = int (*)();

// The launcher's own loop, in the worker program: forks a worker for each
// request, each in a process group of its own and running `job`, until the
// editor closes its end or is gone; then ends every worker, its group and,
// as their subreaper, whatever they started, in whatever group or session.
// Returns the process exit code.
int runImportLauncher(pid_t parent, ImportJobRun job);

} // namespace halvek
