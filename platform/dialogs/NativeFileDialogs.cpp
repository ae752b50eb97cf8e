// zenity-backed native file dialogs on worker threads.
#include "platform/dialogs/NativeFileDialogs.h"

#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvek {
namespace {

// Per thread: each worker sets its own text just before calling the callback on that thread, and
// failNow in `start` sets it on the caller's thread, so `fileDialogError` inside a failure
// callback reads that dialog's text.
thread_local std::string tlsDialogError;

// "png;jpg" -> "*.png *.jpg"; "*" stays "*".
std::string zenityPatterns(std::string_view pattern) {
    std::string out;
    std::size_t start = 0;
    // `<=` with the clamp to size() also handles the piece after the last ';': "png;jpg" gives
    // "png" (end 3), then "jpg" (end 7), then start 8 ends the loop. Empty pieces, as in
    // "png;;jpg", are skipped, and an empty pattern gives "".
    while (start <= pattern.size()) {
        const std::size_t end = std::min(pattern.find(';', start), pattern.size());
        const std::string_view one = pattern.substr(start, end - start);
        if (!one.empty()) {
            if (!out.empty()) {
                out += ' ';
            }
            if (one == "*") {
                out += '*';
            } else {
                out += "*.";
                out.append(one);
            }
        }
        start = end + 1;
    }
    return out;
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

std::vector<std::string> dialogArguments(const std::string& program, FileDialogKind kind,
                                         const DialogFileFilter* filters, int filterCount,
                                         const char* defaultLocation, bool allowMany) {
    std::vector<std::string> args{program, "--file-selection"};
    // A save dialog never takes --multiple, whatever `allowMany` says.
    if (kind == FileDialogKind::SaveFile) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    } else {
        if (kind == FileDialogKind::OpenFolder) {
            args.emplace_back("--directory");
        }
        if (allowMany) {
            args.emplace_back("--multiple");
            // The newline separator is what `run` splits the output on.
            args.emplace_back("--separator=\n");
        }
    }
    if (defaultLocation != nullptr && defaultLocation[0] != '\0') {
        std::string location = defaultLocation;
        // A folder is opened rather than selected in its parent.
        std::error_code ec;
        // An unreadable location counts as not a folder rather than throwing.
        if (location.back() != '/' && std::filesystem::is_directory(location, ec)) {
            location += '/';
        }
        args.push_back("--filename=" + location);
    }
    // Folder dialogs get no filters. Entries with a null name or pattern, and patterns that yield
    // nothing such as ";", are skipped.
    if (kind != FileDialogKind::OpenFolder && filters != nullptr) {
        for (int i = 0; i < filterCount; ++i) {
            if (filters[i].name == nullptr || filters[i].pattern == nullptr) {
                continue;
            }
            const std::string patterns = zenityPatterns(filters[i].pattern);
            if (!patterns.empty()) {
                args.push_back(std::string("--file-filter=") + filters[i].name + " | " + patterns);
            }
        }
    }
    return args;
}

const char* fileDialogError() { return tlsDialogError.c_str(); }

// `pid` stays 0 until the child is spawned. `reaped` becomes true once waitpid has collected it.
// `done` is set by the thread after `run` returns and is read without `mutex`.
struct NativeFileDialogs::Job {
    std::thread thread;
    std::mutex mutex;  // guards pid and reaped
    pid_t pid = 0;
    bool reaped = false;
    std::atomic<bool> done{false};
};

NativeFileDialogs::NativeFileDialogs() : NativeFileDialogs(NativeFileDialogOptions{}) {}

NativeFileDialogs::NativeFileDialogs(NativeFileDialogOptions options) : options_(std::move(options)) {}

NativeFileDialogs::~NativeFileDialogs() { shutdown(); }

void NativeFileDialogs::showOpenFileDialog(DialogFileCallback callback, void* userdata,
                                           const DialogFileFilter* filters, int filterCount,
                                           const char* defaultLocation, bool allowMany) {
    start(FileDialogKind::OpenFile, callback, userdata, filters, filterCount, defaultLocation, allowMany);
}

void NativeFileDialogs::showSaveFileDialog(DialogFileCallback callback, void* userdata,
                                           const DialogFileFilter* filters, int filterCount,
                                           const char* defaultLocation) {
    start(FileDialogKind::SaveFile, callback, userdata, filters, filterCount, defaultLocation, false);
}

void NativeFileDialogs::showOpenFolderDialog(DialogFileCallback callback, void* userdata,
                                             const char* defaultLocation, bool allowMany) {
    start(FileDialogKind::OpenFolder, callback, userdata, nullptr, 0, defaultLocation, allowMany);
}

void NativeFileDialogs::start(FileDialogKind kind, DialogFileCallback callback, void* userdata,
                              const DialogFileFilter* filters, int filterCount, const char* defaultLocation,
                              bool allowMany) {
    if (callback == nullptr) {
        return;
    }
    // These failures answer synchronously on the calling thread, before `start` returns.
    auto failNow = [&](std::string text) {
        tlsDialogError = std::move(text);
        callback(userdata, nullptr, -1);
    };
    if (stopping_.load()) {
        failNow("File dialog failed: dialogs are shut down");
        return;
    }
    if (options_.needsDisplay && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        failNow("File dialog failed: no display for " + options_.program);
        return;
    }
    std::vector<std::string> arguments =
        dialogArguments(options_.program, kind, filters, filterCount, defaultLocation, allowMany);
    // Must match `dialogArguments`, which adds --multiple only outside save dialogs.
    const bool many = allowMany && kind != FileDialogKind::SaveFile;

    // Finished jobs are joined and dropped here so `jobs_` does not grow with every dialog.
    std::lock_guard lock(mutex_);
    reapFinishedLocked();
    auto job = std::make_unique<Job>();
    // The Job is heap-owned, so `ref` stays valid after the unique_ptr moves into the list. It is
    // erased only after `done` is set and the thread is joined.
    Job& ref = *job;
    jobs_.push_back(std::move(job));
    ref.thread = std::thread([this, &ref, arguments = std::move(arguments), many, callback, userdata]() mutable {
        run(ref, std::move(arguments), many, callback, userdata);
        ref.done.store(true);
    });
}

void NativeFileDialogs::run(Job& job, std::vector<std::string> arguments, bool allowMany,
                            DialogFileCallback callback, void* userdata) {
    const std::string& program = options_.program;
    // After shutdown no callback runs at all.
    auto answerFailure = [&](std::string text) {
        if (stopping_.load()) {
            return;  // abandoned: the user data may be going away
        }
        tlsDialogError = std::move(text);
        callback(userdata, nullptr, -1);
    };

    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        answerFailure("File dialog failed: cannot create a pipe: " + std::generic_category().message(errno));
        return;
    }

    platform::ChildProcessOptions child;
    child.arguments = std::move(arguments);
    child.stdoutFd = fds[1];

    int spawnError = 0;
    pid_t pid = 0;
    {
        // Spawning under `job.mutex` with `stopping_` checked again means `shutdown`, which takes
        // the same mutex, either sees the pid and kills it or the child is never started. -1 then
        // ends the job without any answer.
        std::lock_guard lock(job.mutex);
        if (stopping_.load()) {
            spawnError = -1;
        } else {
            spawnError = platform::spawnChildProcess(child, pid);
            if (spawnError == 0) {
                job.pid = pid;
            }
        }
    }
    // The parent drops its copy of the write end so the read below can reach end of file once the
    // child's copies are closed.
    closeQuietly(fds[1]);

    if (spawnError != 0) {
        closeQuietly(fds[0]);
        if (spawnError == ENOENT) {
            answerFailure("File dialog failed: " + program + " is not installed");
        } else if (spawnError > 0) {
            answerFailure("File dialog failed: cannot start " + program + ": " +
                          std::generic_category().message(spawnError));
        }
        return;
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        // Reads to end of file and retries on EINTR. Any other error stops reading, keeping what
        // was gathered.
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    closeQuietly(fds[0]);

    // Wait without reaping first: until the child is reaped its id cannot be
    // reused, so `shutdown` may still signal it safely.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        // Reaping and setting `reaped` under one lock means `shutdown` never signals a pid that
        // has already been reaped.
        std::lock_guard lock(job.mutex);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        job.reaped = true;
    }

    if (stopping_.load()) {
        return;
    }
    if (WIFSIGNALED(status)) {
        answerFailure("File dialog failed: " + program + " ended by signal " + std::to_string(WTERMSIG(status)));
        return;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 1 is answered as a cancel: a list whose first entry is null.
    if (code == 1) {
        const char* const cancelled[] = {nullptr};
        callback(userdata, cancelled, -1);
        return;
    }
    // Exit code 127 is also answered as "not installed".
    if (code == 127) {
        answerFailure("File dialog failed: " + program + " is not installed");
        return;
    }
    if (code != 0) {
        answerFailure("File dialog failed: " + program + " exited with code " + std::to_string(code));
        return;
    }

    // A single trailing newline is dropped, and a single path is kept whole.
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    std::vector<std::string> paths;
    // For example, "/a\n/b" gives "/a" and "/b". Empty lines are skipped.
    if (allowMany) {
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos) {
                end = output.size();
            }
            if (end > start) {
                paths.push_back(output.substr(start, end - start));
            }
            start = end + 1;
        }
    } else if (!output.empty()) {
        paths.push_back(std::move(output));
    }
    // The pointers refer to `paths` and are valid only during the callback. The filter index is
    // always -1.
    std::vector<const char*> list;
    list.reserve(paths.size() + 1);
    for (const std::string& path : paths) {
        list.push_back(path.c_str());
    }
    list.push_back(nullptr);
    callback(userdata, list.data(), -1);
}

void NativeFileDialogs::reapFinishedLocked() {
    // Callers hold `mutex_`. Only threads whose `run` has returned are joined, so the join is
    // brief.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

void NativeFileDialogs::shutdown() {
    // Set before taking the jobs, so new dialogs fail at once and running ones stop answering.
    stopping_.store(true);
    std::list<std::unique_ptr<Job>> jobs;
    {
        std::lock_guard lock(mutex_);
        // The threads are joined outside `mutex_`, so a callback that calls `start` meanwhile can
        // still take the lock and then fails on `stopping_`.
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
        {
            std::lock_guard lock(job->mutex);
            // A pid of 0 means nothing was spawned. A reaped pid may already name another process.
            if (job->pid > 0 && !job->reaped) {
                // Only the group of the process this object started.
                ::kill(-job->pid, SIGKILL);
            }
        }
        // The join waits for `run` to return.
        job->thread.join();
    }
}

std::size_t NativeFileDialogs::openDialogs() const {
    std::lock_guard lock(mutex_);
    // Jobs handed over to `shutdown` are no longer in `jobs_` and are not counted.
    std::size_t count = 0;
    for (const auto& job : jobs_) {
        if (!job->done.load()) {
            ++count;
        }
    }
    return count;
}

} // namespace halvek
