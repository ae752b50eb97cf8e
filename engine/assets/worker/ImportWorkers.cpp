// The editor's side of model import workers.
#include "engine/assets/worker/ImportWorkers.h"
#include "engine/assets/worker/ImportWorkerTrust.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvek {

namespace {
using Clock = std::chrono::steady_clock;

const char* kindWord(ImportJobKind kind) { return kind == ImportJobKind::Mesh ? "mesh" : "skeleton"; }

// Reads what the worker said on its status pipe; true once it closed it.
bool drainStatus(int fd, bool& outOfMemory) {
    char bytes[64];
    for (;;) {
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got > 0) {
            outOfMemory = outOfMemory || std::find(bytes, bytes + got, 'M') != bytes + got;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got == 0;
    }
}

ImportRecord refusal(std::string message) { return ImportFailureText{std::move(message)}; }
} // namespace

std::filesystem::path findImportWorker() {
    if (const char* given = std::getenv("HALVEK_IMPORT_WORKER"); given != nullptr && *given != '\0')
        return given;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::filesystem::path beside = self.parent_path() / kImportWorkerProgram;
    return std::filesystem::is_regular_file(beside, ec) ? beside : std::filesystem::path();
}

std::size_t importWorkersRunning() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, kImportWorkersRunningFewest,
                                   kImportWorkersRunningMost);
}

std::string importNeedsMoreMemory(std::uint64_t mib, const std::string& path) {
    return "model refused: needs more than " + std::to_string(mib) + " MiB to import: " + path;
}

std::string importTookTooLong(std::chrono::milliseconds deadline, const std::string& path) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline + std::chrono::milliseconds(999));
    return "model refused: took longer than " + std::to_string(seconds.count()) + " s to import: " + path;
}

std::string importerFailed(const std::string& path) { return "model refused: the importer failed: " + path; }

ImportWorkers::ImportWorkers() { settings.program = findImportWorker(); }

ImportWorkers::~ImportWorkers() {
    dropStandby();
    for (Job& job : running_) {
        ::kill(job.pid, SIGKILL);
        reaping_.push_back(job.pid);
    }
    for (const pid_t pid : reaping_) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void ImportWorkers::request(ImportJobKind kind, const std::string& path) {
    if (pending(kind, path)) return;
    Job job;
    job.kind = kind;
    job.path = path;
    queued_.push_back(std::move(job));
    startQueued();
}

bool ImportWorkers::pending(ImportJobKind kind, const std::string& path) const {
    const auto same = [&](const Job& job) { return job.kind == kind && job.path == path; };
    return std::any_of(queued_.begin(), queued_.end(), same) || std::any_of(running_.begin(), running_.end(), same);
}

void ImportWorkers::cancel(ImportJobKind kind, const std::string& path) {
    const auto same = [&](const Job& job) { return job.kind == kind && job.path == path; };
    std::erase_if(queued_, same);
    for (Job& job : running_) {
        if (!same(job)) continue;
        ::kill(job.pid, SIGKILL);
        reaping_.push_back(job.pid);
    }
    std::erase_if(running_, same);
    std::erase_if(finished_, [&](const FinishedImport& done) { return done.kind == kind && done.path == path; });
    reap();
    startQueued();
}

void ImportWorkers::startQueued() {
    while (!queued_.empty() && running_.size() + reaping_.size() < std::max<std::size_t>(settings.maxRunning, 1)) {
        Job job = std::move(queued_.front());
        queued_.pop_front();
        start(std::move(job));
    }
}

std::optional<std::string> ImportWorkers::spawn(Job& worker) {
    worker.record = FileDescriptor(::memfd_create("halvek-import-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int pipeEnds[2] = {-1, -1};
    int jobEnds[2] = {-1, -1};
    if (!worker.record.valid() || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::optional<std::string>(std::in_place);
    worker.status = FileDescriptor(pipeEnds[0]);
    const FileDescriptor statusWrite(pipeEnds[1]);
    // A socket rather than a pipe: handing a job to a worker that already
    // ended fails with an error instead of a signal.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobEnds) != 0)
        return std::optional<std::string>(std::in_place);
    worker.handOver = FileDescriptor(jobEnds[0]);
    const FileDescriptor jobRead(jobEnds[1]);

    const std::string program = settings.program.string();
    if (std::string untrusted = importWorkerTrustProblem(program); !untrusted.empty())
        return "model refused: the import worker is not run, " + untrusted + ": " + worker.path;
    const std::string parent = std::to_string(::getpid());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, jobRead.get(), kImportWorkerJobFd);
    posix_spawn_file_actions_adddup2(&actions, worker.record.get(), kImportWorkerRecordFd);
    posix_spawn_file_actions_adddup2(&actions, statusWrite.get(), kImportWorkerStatusFd);
    // The worker starts with default signal handling whatever the editor set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return "model refused: the import worker cannot start (" + std::generic_category().message(spawned) +
               "): " + program;
    worker.pid = pid;
    return std::nullopt;
}

bool ImportWorkers::handOver(Job& job) {
    std::string message = kindWord(job.kind);
    message += '\0';
    message += std::to_string(settings.memoryLimitMiB);
    message += '\0';
    message += job.path;
    const char* next = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t sent = ::send(job.handOver.get(), next, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    job.handOver = FileDescriptor();
    job.started = Clock::now();
    return left == 0;
}

void ImportWorkers::dropStandby() {
    if (!standby_) return;
    ::kill(standby_->pid, SIGKILL);
    reaping_.push_back(standby_->pid);
    standby_.reset();
}

void ImportWorkers::standBy() {
    if (standby_ && (standbyProgram_ != settings.program || ::waitpid(standby_->pid, nullptr, WNOHANG) != 0)) {
        // Started for another program, or already ended on its own.
        dropStandby();
        reap();
    }
    if (!settings.keepStandby || standby_ || settings.program.empty()) return;
    Job worker;
    if (spawn(worker)) return;  // the next request says why
    standby_ = std::move(worker);
    standbyProgram_ = settings.program;
}

void ImportWorkers::start(Job job) {
    const auto fail = [&](const std::string& message) {
        finished_.push_back(FinishedImport{job.kind, job.path, refusal(message)});
    };
    if (settings.program.empty()) {
        fail("model refused: the import worker " + std::string(kImportWorkerProgram) +
             " is not beside the editor: " + job.path);
        return;
    }
    standBy();
    if (standby_) {
        Job worker = std::move(*standby_);
        standby_.reset();
        worker.kind = job.kind;
        worker.path = std::move(job.path);
        if (handOver(worker)) {
            running_.push_back(std::move(worker));
            return;
        }
        // It ended before it got the job: start another for it.
        job.path = std::move(worker.path);
        ::kill(worker.pid, SIGKILL);
        reaping_.push_back(worker.pid);
    }
    if (const std::optional<std::string> error = spawn(job)) {
        fail(error->empty() ? importerFailed(job.path) : *error);
        return;
    }
    // A worker that ends before reading its job is judged by how it ended.
    handOver(job);
    running_.push_back(std::move(job));
}

void ImportWorkers::reap() {
    std::erase_if(reaping_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

FinishedImport ImportWorkers::finish(Job& job, int waitStatus) {
    FinishedImport done{job.kind, job.path, refusal(importerFailed(job.path))};
    drainStatus(job.status.get(), job.outOfMemory);
    const bool exitedCleanly = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == EXIT_SUCCESS;
    const bool ranOutOfMemory =
        job.outOfMemory || (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kImportWorkerOutOfMemory) ||
        // The kernel's own out-of-memory killer, or a record beyond its limit.
        (WIFSIGNALED(waitStatus) && (WTERMSIG(waitStatus) == SIGKILL || WTERMSIG(waitStatus) == SIGXFSZ));
    if (exitedCleanly) {
        struct stat info {};
        if (::fstat(job.record.get(), &info) == 0 && info.st_size > 0 &&
            static_cast<std::uint64_t>(info.st_size) <= kImportRecordMaxBytes) {
            try {
                done.record = readImportRecord(job.record.get(), static_cast<std::uint64_t>(info.st_size));
                if (auto* mesh = std::get_if<MeshAsset>(&done.record)) mesh->name = job.path;
            } catch (const std::bad_alloc&) {
                done.record = refusal(importNeedsMoreMemory(settings.memoryLimitMiB, job.path));
            } catch (const std::exception&) {
                done.record = refusal(importerFailed(job.path));
            }
        }
        // A parser that caught its own failed allocation reports something
        // else; the worker saw it run out all the same.
        if (job.outOfMemory && std::holds_alternative<ImportFailureText>(done.record))
            done.record = refusal(importNeedsMoreMemory(settings.memoryLimitMiB, job.path));
    } else if (ranOutOfMemory) {
        done.record = refusal(importNeedsMoreMemory(settings.memoryLimitMiB, job.path));
    }
    return done;
}

void ImportWorkers::poll() {
    reap();
    bool anyEnded = false;
    const Clock::time_point now = Clock::now();
    for (auto it = running_.begin(); it != running_.end();) {
        Job& job = *it;
        drainStatus(job.status.get(), job.outOfMemory);
        int waitStatus = 0;
        const pid_t ended = ::waitpid(job.pid, &waitStatus, WNOHANG);
        if (ended == job.pid) {
            finished_.push_back(finish(job, waitStatus));
        } else if (ended < 0 && errno != EINTR) {
            // Someone else reaped it: nothing of it can be trusted.
            finished_.push_back(FinishedImport{job.kind, job.path, refusal(importerFailed(job.path))});
        } else if (now - job.started >= settings.deadline) {
            ::kill(job.pid, SIGKILL);
            reaping_.push_back(job.pid);
            finished_.push_back(FinishedImport{job.kind, job.path, refusal(importTookTooLong(settings.deadline, job.path))});
        } else {
            ++it;
            continue;
        }
        anyEnded = true;
        it = running_.erase(it);
    }
    reap();
    startQueued();
    // The next worker is started once the imports have ended and been taken,
    // so that its start does not compete with them (and with the frames
    // that take them) for the machine.
    if (!anyEnded && running_.empty()) standBy();
}

std::vector<FinishedImport> ImportWorkers::collect() {
    poll();
    std::vector<FinishedImport> done;
    done.swap(finished_);
    return done;
}

FinishedImport ImportWorkers::wait(ImportJobKind kind, const std::string& path) {
    request(kind, path);
    for (;;) {
        poll();
        const auto found = std::find_if(finished_.begin(), finished_.end(), [&](const FinishedImport& done) {
            return done.kind == kind && done.path == path;
        });
        if (found != finished_.end()) {
            FinishedImport done = std::move(*found);
            finished_.erase(found);
            return done;
        }
        // Wakes when a worker says something or closes its pipe at exit, and
        // looks again at least every few milliseconds for the deadline.
        std::vector<pollfd> watched;
        for (const Job& job : running_) watched.push_back(pollfd{job.status.get(), POLLIN, 0});
        ::poll(watched.data(), watched.size(), 5);
    }
}

} // namespace halvek
