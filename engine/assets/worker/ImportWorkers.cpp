// The editor's side of model import workers.
#include "engine/assets/worker/ImportWorkers.h"
#include "engine/assets/worker/ImportWorkerTrust.h"
#include "engine/assets/worker/ImportWorkerRun.h"
#include "engine/assets/import/ImageThumbnail.h"
#include "engine/assets/worker/SealedPixelsReceive.h"
#include "platform/confine/ProcessConfinement.h"
#include "engine/assets/import/GltfReferences.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvek {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the watching thread sleeps while a worker runs: processor time
// can run ahead of the clock in a worker of several threads.
constexpr milliseconds kLookAgain{250};

const char* kindWord(ImportJobKind kind) {
    switch (kind) {
        case ImportJobKind::Mesh: return "mesh";
        case ImportJobKind::Skeleton: return "skeleton";
        case ImportJobKind::Texture: return "texture";
        case ImportJobKind::Thumbnail: return "thumbnail";
    }
    return "mesh";
}

// Reads what the worker said on its status pipe; true once it closed it.
bool drainStatus(int fd, bool& outOfMemory) {
    if (fd < 0) return true;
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

milliseconds cpuOf(const rusage& usage) {
    const auto ms = [](const timeval& t) { return milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000); };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The processor time a running process used so far; 0 when it cannot be told.
milliseconds cpuTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return milliseconds(0);
    return milliseconds(used.tv_sec * 1000 + used.tv_nsec / 1'000'000);
}

// A descriptor of the process, or -1 where the kernel has none; a signal sent
// through it reaches that process or none, never a later one of the same pid.
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
void killProcess(int process) { ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0u); }

// How long to wait before starting a program again after `failures` starts
// in a row failed: 1 s, then twice as long each time, up to
// kImportWorkerRetryMost.
milliseconds retryAfter(unsigned failures) {
    return std::min<milliseconds>(kImportWorkerRetryFirst * (1LL << std::min(failures, 16u)), kImportWorkerRetryMost);
}

// True once the process of `process` (a pidfd) has ended; false while it
// runs or when that cannot be told.
bool processEnded(int process) {
    if (process < 0) return false;
    pollfd ended{process, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 1 && (ended.revents & POLLIN) != 0;
}

// Reads what fits of a small file the kernel writes (under /proc) into
// `text`, ended by a NUL; false when nothing could be read.
template <std::size_t N> bool readKernelText(const char* path, char (&text)[N]) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t size = 0;
    for (ssize_t got; size < N - 1 && (got = ::read(fd, text + size, N - 1 - size)) > 0;)
        size += static_cast<std::size_t>(got);
    ::close(fd);
    text[size] = '\0';
    return size > 0;
}

// The number of processes the kernel's out-of-memory killer has ended since
// the machine started, its own cgroups' included; nothing when it cannot be
// read.
std::optional<std::uint64_t> memoryKillsSoFar() {
    char text[16384];
    if (!readKernelText("/proc/vmstat", text)) return std::nullopt;
    const char* line = std::strstr(text, "\noom_kill ");
    if (line == nullptr) return std::nullopt;
    return std::strtoull(line + std::strlen("\noom_kill "), nullptr, 10);
}

// True while the process is runnable, waiting for a core or on one (and
// when that cannot be told); false while it is stopped or waits on anything
// else, which no load of the machine lengthens.
bool waitsForACore(pid_t pid) {
    if (pid <= 0) return true;
    char text[512];
    if (!readKernelText(("/proc/" + std::to_string(pid) + "/stat").c_str(), text)) return true;
    const char* close = std::strrchr(text, ')');
    return close == nullptr || close[1] != ' ' || close[2] == 'R' || close[2] == '\0';
}

// A signal a program raises on itself when it goes wrong: a bad access, a
// failed check, a bad instruction.
bool isCrash(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
           signal == SIGTRAP;
}

// Why a worker that ended without its job done could not run.
std::string whyEnded(int waitStatus) {
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kImportWorkerNotConfined)
        return "it cannot confine itself";
    if (WIFEXITED(waitStatus)) return "exited with code " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) return "ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return "ended";
}

// Exit codes of a worker that did its job, whatever the job's outcome.
bool ranItsJob(int waitStatus) {
    if (!WIFEXITED(waitStatus)) return true;
    const int code = WEXITSTATUS(waitStatus);
    return code == EXIT_SUCCESS || code == EXIT_FAILURE || code == kImportWorkerOutOfMemory;
}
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

ImportDeadline importDeadline(const ImportWorkerSettings& settings, std::uint64_t fileBytes) {
    // A file larger than the worker may hold is never read whole; its
    // allowance stops there.
    const std::uint64_t bytes = std::min<std::uint64_t>(fileBytes, settings.memoryLimitMiB << 20);
    const auto perMiB = static_cast<std::uint64_t>(std::max<milliseconds::rep>(settings.deadlinePerMiB.count(), 0));
    ImportDeadline deadline;
    deadline.cpu = settings.deadline + milliseconds(static_cast<milliseconds::rep>((perMiB * bytes) >> 20));
    deadline.wall = deadline.cpu * std::max(settings.wallPerCpu, 1);
    return deadline;
}

double importClockShare(double runnableNow, double loadAverage, unsigned cores) {
    const double competing = std::max(std::isfinite(runnableNow) ? runnableNow : 0.0,
                                      std::isfinite(loadAverage) ? loadAverage : 0.0);
    if (cores == 0 || competing <= static_cast<double>(cores)) return 1.0;
    return std::max(static_cast<double>(cores) / competing, 1.0 / kImportWorkerLoadStretchMost);
}

namespace {
// The share of a core a worker has now, from the kernel's own count of
// runnable tasks and its load average; 1 when they cannot be read.
double clockShareNow() {
    char text[128] = {};
    if (!readKernelText("/proc/loadavg", text)) return 1.0;
    double average = 0;
    double ignored = 0;
    long running = 0;
    long total = 0;
    if (std::sscanf(text, "%lf %lf %lf %ld/%ld", &average, &ignored, &ignored, &running, &total) != 5) return 1.0;
    return importClockShare(static_cast<double>(running), average, std::thread::hardware_concurrency());
}

std::string wholeSeconds(milliseconds time) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time + milliseconds(999)).count());
}
} // namespace

void limitImportAnswerSocket(int workerEnd) {
    const int least = 1;  // raised by the kernel to its own least
    ::setsockopt(workerEnd, SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
}

std::string importNeedsMoreMemory(std::uint64_t mib, const std::string& path) {
    return "model refused: needs more than " + std::to_string(mib) + " MiB to import: " + path;
}

std::string importNeedsMoreTime(milliseconds cpu, const std::string& path) {
    return "model refused: needs more than " + wholeSeconds(cpu) + " s of processor time to import: " + path;
}

std::string importTookTooLong(milliseconds wall, const std::string& path) {
    return "model refused: took longer than " + wholeSeconds(wall) + " s to import: " + path;
}

std::string importerFailed(const std::string& path) { return "model refused: the importer failed: " + path; }

std::string importerStopped(const std::string& path) {
    return "model refused: the importer was stopped for trying what no import does (a socket, another program or "
           "process): " +
           path;
}

std::string importStoppedFromOutside(const std::string& path) {
    return "model refused: the import was stopped from outside; try again: " + path;
}

std::string importerEndedOnSignal(int signal, const std::string& path) {
    return "model refused: the importer ended on signal " + std::to_string(signal) + ": " + path;
}

std::string importAnswerRefused(const std::string& why, const std::string& path) {
    return "model refused: the importer's answer was refused, " + why + ": " + path;
}

std::string importerCrashed(int signal, const std::string& path) {
    return "model refused: the importer crashed on it (signal " + std::to_string(signal) + "): " + path;
}

std::string importAnswerTooLarge(std::uint64_t bytes, const std::string& path) {
    return "model refused: the import's answer takes " + std::to_string((bytes + (1 << 20) - 1) >> 20) +
           " MiB, more than the " + std::to_string(kImportRecordMaxBytes >> 20) + " MiB an answer may have: " + path;
}

std::string importWorkerCannotStart(const std::string& why, const std::filesystem::path& program) {
    return "model refused: the import worker cannot start (" + why + "): " + program.string();
}

ImportWorkers::ImportWorkers() {
    settings.program = findImportWorker();
    const platform::ConfinementSupport support = platform::probeConfinement();
    settings.workersFiltered = support.seccomp;
}

ImportWorkers::~ImportWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        wakeThread();
    }
    if (thread_.joinable()) thread_.join();
    helpersWork_.notify_all();
    for (std::thread& helper : helpers_) helper.join();

    // The owner is going: every worker is killed and reaped, a standby a
    // helper started meanwhile included.
    for (Job& job : running_) kill(std::move(job.worker));
    running_.clear();
    for (Worker& standby : standbys_) kill(std::move(standby));
    standbys_.clear();
    for (const Dying& dying : dying_) {
        // A forked one is the launcher's to reap; it goes with the launcher.
        if (dying.worker.launched != 0) continue;
        while (::waitpid(dying.worker.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    dying_.clear();
    launcher_.stop();
    diagnostics_.drain();
}

void ImportWorkers::syncSettings() {
    current_ = settings;
    current_.maxRunning = std::max<std::size_t>(current_.maxRunning, 1);
}

void ImportWorkers::wakeThread() {
    if (!wake_.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(wake_.get(), &one, sizeof one);
}

void ImportWorkers::startThread() {
    if (thread_.joinable()) return;
    wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Without it, workers write to /dev/null.
    diagnostics_.open();
    thread_ = std::thread([this] { watch(); });
    // Records are read and standbys started beside the watching thread, a
    // slot's worth at once: a start waits milliseconds on the system, and a
    // record is read while the next worker runs.
    for (std::size_t i = 0; i < current_.maxRunning; ++i) helpers_.emplace_back([this] { help(); });
}

namespace {
// The files a .gltf's worker is granted beside it; none for other jobs, or
// for a .gltf whose references cannot be followed (its importer says why).
std::vector<std::string> filesNamedBy(ImportJobKind kind, const std::string& path) {
    if (kind != ImportJobKind::Mesh && kind != ImportJobKind::Skeleton) return {};
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".gltf") return {};
    GltfReferences found = gltfReferencesOfFile(path);
    return found.refusal.empty() ? std::move(found.files) : std::vector<std::string>{};
}
} // namespace

void ImportWorkers::request(ImportJobKind kind, const std::string& path, ImportPriority priority) {
    // The files a .gltf names are read before the lock is taken, and only for
    // a job not already asked for.
    std::vector<std::string> named;
    if (kind == ImportJobKind::Mesh || kind == ImportJobKind::Skeleton) {
        {
            const std::lock_guard lock(mutex_);
            if (pendingLocked(kind, path)) {
                requestLocked(kind, path, priority, {});
                return;
            }
        }
        named = filesNamedBy(kind, path);
    }
    const std::lock_guard lock(mutex_);
    requestLocked(kind, path, priority, std::move(named));
}

void ImportWorkers::requestLocked(ImportJobKind kind, const std::string& path, ImportPriority priority,
                                  std::vector<std::string> named) {
    syncSettings();
    startThread();
    const auto same = [&](const Job& job) { return job.kind == kind && job.path == path; };
    if (pendingLocked(kind, path)) {
        // Asked for by the user now: it goes ahead of the scene's imports.
        const auto waiting = std::find_if(queued_.begin(), queued_.end(), same);
        if (priority == ImportPriority::Interactive && waiting != queued_.end()) {
            waiting->priority = priority;
            interactive_.push_back(std::move(*waiting));
            queued_.erase(waiting);
            wakeThread();
        }
        return;
    }
    Job job;
    job.id = nextId_++;
    job.kind = kind;
    job.path = path;
    job.named = std::move(named);
    job.priority = priority;
    (priority == ImportPriority::Interactive ? interactive_ : queued_).push_back(std::move(job));
    // Started here when a slot is free; the thread hands out the rest as
    // workers end.
    startQueued();
    wakeThread();
}

bool ImportWorkers::pendingLocked(ImportJobKind kind, const std::string& path) const {
    const auto same = [&](const auto& job) { return job.kind == kind && job.path == path; };
    return std::any_of(interactive_.begin(), interactive_.end(), same) ||
           std::any_of(queued_.begin(), queued_.end(), same) ||
           std::any_of(running_.begin(), running_.end(), same) || std::any_of(ending_.begin(), ending_.end(), same);
}

bool ImportWorkers::pending(ImportJobKind kind, const std::string& path) const {
    if (beforePendingLooks) beforePendingLooks(kind, path);
    const std::lock_guard lock(mutex_);
    return pendingLocked(kind, path);
}

void ImportWorkers::cancel(ImportJobKind kind, const std::string& path) {
    const std::lock_guard lock(mutex_);
    const auto same = [&](const auto& job) { return job.kind == kind && job.path == path; };
    std::erase_if(interactive_, same);
    std::erase_if(queued_, same);
    for (auto it = running_.begin(); it != running_.end();) {
        if (!same(*it)) {
            ++it;
            continue;
        }
        kill(std::move(it->worker));
        it = running_.erase(it);
    }
    std::erase_if(ending_, same);
    std::erase_if(toRead_, [&](const std::pair<Job, int>& ended) { return same(ended.first); });
    std::erase_if(finished_, same);
    // A wait() for it on another thread asks for it again.
    ended_.notify_all();
    wakeThread();
}

std::vector<FinishedImport> ImportWorkers::collect() {
    const std::lock_guard lock(mutex_);
    syncSettings();
    std::vector<FinishedImport> done;
    done.swap(finished_);
    // Everything taken: the thread may start the next standby.
    if (!done.empty()) wakeThread();
    return done;
}

std::vector<FinishedImport> ImportWorkers::collect(std::initializer_list<ImportJobKind> kinds) {
    const std::lock_guard lock(mutex_);
    syncSettings();
    std::vector<FinishedImport> done;
    const auto wanted = [&](const FinishedImport& one) {
        return std::find(kinds.begin(), kinds.end(), one.kind) != kinds.end();
    };
    for (auto it = finished_.begin(); it != finished_.end();) {
        if (!wanted(*it)) {
            ++it;
            continue;
        }
        done.push_back(std::move(*it));
        it = finished_.erase(it);
    }
    if (!done.empty()) wakeThread();
    return done;
}

std::optional<FinishedImport> ImportWorkers::takeFinishedLocked(ImportJobKind kind, const std::string& path) {
    const auto found = std::find_if(finished_.begin(), finished_.end(), [&](const FinishedImport& done) {
        return done.kind == kind && done.path == path;
    });
    if (found == finished_.end()) return std::nullopt;
    FinishedImport done = std::move(*found);
    finished_.erase(found);
    wakeThread();
    return done;
}

std::optional<FinishedImport> ImportWorkers::takeWithin(ImportJobKind kind, const std::string& path,
                                                        milliseconds most) {
    std::unique_lock lock(mutex_);
    const auto until = Clock::now() + most;
    for (;;) {
        if (std::optional<FinishedImport> done = takeFinishedLocked(kind, path)) return done;
        if (sizeAheadWaitingLocked(kind, path)) return std::nullopt;
        if (!pendingLocked(kind, path) || ended_.wait_until(lock, until) == std::cv_status::timeout)
            return takeFinishedLocked(kind, path);
    }
}

std::optional<SealedDescription> ImportWorkers::takeSizeAhead(ImportJobKind kind, const std::string& path) {
    const std::lock_guard lock(mutex_);
    if (kind != ImportJobKind::Texture) return std::nullopt;
    for (Job& job : running_) {
        if (job.kind != kind || job.path != path || !job.grants.firstGranted() || job.sizeAheadTaken) continue;
        job.sizeAheadTaken = true;
        return job.grants.firstGranted();
    }
    return std::nullopt;
}

bool ImportWorkers::sizeAheadWaitingLocked(ImportJobKind kind, const std::string& path) const {
    return kind == ImportJobKind::Texture && std::any_of(running_.begin(), running_.end(), [&](const Job& job) {
               return job.kind == kind && job.path == path && job.grants.firstGranted() && !job.sizeAheadTaken;
           });
}

void ImportWorkers::serveImageJobs() {
    for (Job& job : running_) {
        if (!job.serving || !job.worker.answer.valid()) continue;
        const bool saidAhead = job.grants.firstGranted().has_value();
        job.serving = job.grants.serve(job.worker.answer.get());
        if (job.kind == ImportJobKind::Texture && !saidAhead && job.grants.firstGranted()) ended_.notify_all();
    }
}

FinishedImport ImportWorkers::wait(ImportJobKind kind, const std::string& path) {
    request(kind, path, ImportPriority::Interactive);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (std::optional<FinishedImport> done = takeFinishedLocked(kind, path)) return std::move(*done);
        // Cancelled meanwhile by another thread: asked for again.
        if (!pendingLocked(kind, path)) {
            lock.unlock();
            request(kind, path, ImportPriority::Interactive);
            lock.lock();
            continue;
        }
        ended_.wait(lock);
    }
}

std::size_t ImportWorkers::running() const {
    const std::lock_guard lock(mutex_);
    return running_.size() + dying_.size();
}

void ImportWorkers::standBy() {
    const std::lock_guard lock(mutex_);
    syncSettings();
    if (!current_.keepStandby && !launcherWanted() && standbys_.empty()) return;
    startThread();
    wakeThread();
}

bool ImportWorkers::launcherReady() const {
    const std::lock_guard lock(mutex_);
    return launcherWanted() && launcher_.ready();
}

bool ImportWorkers::launcherWanted() const {
    return !current_.program.empty() && (current_.launcher || !current_.workersFiltered);
}

bool ImportWorkers::launcherOnly() const {
    return !current_.workersFiltered && launcherWanted() && launcherGaveUpOn_ != current_.program;
}

std::vector<std::string> ImportWorkers::takeNotices() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> notices;
    notices.swap(notices_);
    return notices;
}

// The one place a worker process is started.
std::optional<std::string> ImportWorkers::spawn(Worker& worker, const std::filesystem::path& program,
                                                const std::string& model, bool useLauncher, bool forkedOnly) {
    const auto failed = [&](const char* what) {
        return importWorkerCannotStart(what + std::string(": ") + std::strerror(errno), program);
    };
    worker.program = program;
    worker.record = FileDescriptor(::memfd_create("halvek-import-record", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!worker.record.valid()) return failed("memfd_create");
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return failed("pipe2");
    worker.status = FileDescriptor(pipeEnds[0]);
    const FileDescriptor statusWrite(pipeEnds[1]);
    // A socket rather than a pipe: handing a job to a worker that already
    // ended fails with an error instead of a signal.
    int jobEnds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobEnds) != 0) return failed("socketpair");
    worker.handOver = FileDescriptor(jobEnds[0]);
    const FileDescriptor jobRead(jobEnds[1]);
    limitImportAnswerSocket(jobRead.get());

    const std::string path = program.string();
    if (std::string untrusted = importWorkerTrustProblem(program); !untrusted.empty())
        return "model refused: the import worker is not run, " + untrusted + ": " + (model.empty() ? path : model);
    if (useLauncher) {
        if (std::optional<LaunchedWorker> launched =
                launcher_.launch(program, jobRead.get(), worker.record.get(), statusWrite.get())) {
            worker.pid = launched->pid;
            worker.process = std::move(launched->process);
            worker.launched = launched->serial;
            worker.launcherGeneration = launched->generation;
            return std::nullopt;
        }
    }
    if (forkedOnly) return std::nullopt;
    pid_t pid = -1;
    const int spawned = spawnWorkerProgram(path, {std::to_string(::getpid())},
                                           {{jobRead.get(), kImportWorkerJobFd},
                                            {worker.record.get(), kImportWorkerRecordFd},
                                            {statusWrite.get(), kImportWorkerStatusFd}},
                                           diagnostics_.writeEnd(), pid);
    if (spawned == ENOENT) return importWorkerCannotStart("missing", program);
    if (spawned == EACCES) return importWorkerCannotStart("not executable", program);
    if (spawned != 0) return importWorkerCannotStart(std::generic_category().message(spawned), program);
    worker.pid = pid;
    // Only this thread reaps its workers, so the pid still names this one.
    worker.process = FileDescriptor(openProcess(pid));
    return std::nullopt;
}

bool ImportWorkers::handOver(Job& job) {
    std::vector<std::string> files{job.path};
    files.insert(files.end(), job.named.begin(), job.named.end());
    const std::string message = importJobMessage(kindWord(job.kind), job.memoryLimitMiB,
                                                 static_cast<std::uint64_t>(job.deadline.cpu.count()), files);
    const char* next = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t sent = ::send(job.worker.handOver.get(), next, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    if (isImageJob(job.kind)) {
        // Its requests for room and its answer come back the same way; the
        // room it may be given is judged against its kind: a thumbnail's is
        // one level of at most its side.
        job.worker.answer = std::move(job.worker.handOver);
        job.grants = SealedPixelsGrants(job.kind == ImportJobKind::Thumbnail ? SealedBound{kImageThumbnailSide, 1}
                                                                             : SealedBound{});
        job.serving = true;
    }
    job.worker.handOver = FileDescriptor();
    diagnostics_.allow();
    job.memoryKillsBefore = memoryKillsSoFar();
    job.started = Clock::now();
    job.countedTo = job.started;
    return left == 0;
}

void ImportWorkers::tryAgain(Job job) {
    if (job.triedAgain) {
        finished_.push_back(FinishedImport{job.kind, job.path, refusal(importStoppedFromOutside(job.path))});
        ended_.notify_all();
        return;
    }
    job.triedAgain = true;
    job.worker = Worker();
    job.counted = {};
    job.outOfMemory = false;
    job.grants = SealedPixelsGrants();
    job.serving = false;
    job.sizeAheadTaken = false;
    (job.priority == ImportPriority::Interactive ? interactive_ : queued_).push_front(std::move(job));
}

void ImportWorkers::kill(Worker worker) {
    if (worker.pid <= 0) return;
    // Through the pidfd: never another process that took over a reaped pid.
    if (worker.process.valid()) {
        killProcess(worker.process.get());
    } else if (worker.launched == 0) {
        ::kill(worker.pid, SIGKILL);
    }
    // What it started is in its process group, whose number is its own
    // until it is reaped here; a forked worker's group the launcher ends.
    if (worker.launched == 0) ::kill(-worker.pid, SIGKILL);
    dying_.push_back(Dying{std::move(worker)});
}

void ImportWorkers::startQueued() {
    const std::size_t slots = current_.maxRunning;
    const auto busy = [&] { return running_.size() + dying_.size(); };
    // With standbys kept, the helpers start the workers for waiting jobs,
    // side by side and with the lock let go; a job waits for one unless the
    // program failed to start lately, when it is started (and judged) here.
    // Workers that only the launcher may fork wait for it to be ready.
    if (launcherOnly() && !launcher_.ready()) return;
    const bool helpersStart = current_.keepStandby && !current_.program.empty() && Clock::now() >= standbyRetry_;
    const auto noneReady = [&] {
        return helpersStart && std::none_of(standbys_.begin(), standbys_.end(), [&](const Worker& standby) {
                   return standby.program == current_.program;
               });
    };
    while (!interactive_.empty() && busy() < slots + 1) {
        if (noneReady()) return;
        Job job = std::move(interactive_.front());
        interactive_.pop_front();
        if (!startOne(std::move(job))) return;
    }
    while (!queued_.empty() && busy() < slots) {
        if (noneReady()) return;
        Job job = std::move(queued_.front());
        queued_.pop_front();
        if (!startOne(std::move(job))) return;
    }
}

bool ImportWorkers::startOne(Job job) {
    const auto fail = [&](const std::string& message) {
        finished_.push_back(FinishedImport{job.kind, job.path, refusal(message)});
        ended_.notify_all();
        return false;
    };
    if (current_.program.empty())
        return fail("model refused: the import worker " + std::string(kImportWorkerProgram) +
                    " is not beside the editor: " + job.path);
    struct stat file {};
    const std::uint64_t bytes =
        ::stat(job.path.c_str(), &file) == 0 && file.st_size > 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
    job.deadline = importDeadline(current_, bytes);
    job.workersFiltered = current_.workersFiltered;
    job.memoryLimitMiB = current_.memoryLimitMiB;
    // A standby that ended before it got the job is killed through its pidfd
    // and reaped; the job tries the next one, then a worker of its own.
    while (!standbys_.empty() && standbys_.back().program == current_.program) {
        job.worker = std::move(standbys_.back());
        standbys_.pop_back();
        // A handover reaches a worker that went with its launcher as long as
        // anything still holds its end; one seen to have ended is not used.
        const bool ended = processEnded(job.worker.process.get()) ||
                           (job.worker.launched != 0 && job.worker.launcherGeneration != launcher_.generation());
        if (!ended && handOver(job)) {
            running_.push_back(std::move(job));
            return true;
        }
        kill(std::move(job.worker));
        job.worker = Worker();
    }
    if (const std::optional<std::string> refused =
            spawn(job.worker, current_.program, job.path, launcherWanted(), launcherOnly()))
        return fail(*refused);
    if (job.worker.pid <= 0) {
        // The launcher went between the look and the request: the job waits
        // for the next one, first in its line.
        job.worker = Worker();
        (job.priority == ImportPriority::Interactive ? interactive_ : queued_).push_front(std::move(job));
        return false;
    }
    // A worker that ends before reading its job is judged by how it ended.
    handOver(job);
    running_.push_back(std::move(job));
    return true;
}

void ImportWorkers::standbyFailed(const std::string& notice) {
    if (std::find(said_.begin(), said_.end(), notice) == said_.end()) {
        said_.push_back(notice);
        notices_.push_back(notice);
    }
    standbyRetry_ = Clock::now() + retryAfter(standbyFailures_++);
}

std::size_t ImportWorkers::keepStandby(Clock::time_point now) {
    for (auto it = standbys_.begin(); it != standbys_.end();) {
        int waitStatus = 0;
        milliseconds cpu{0};
        bool lost = false;
        if (endedOn(*it, waitStatus, cpu, lost)) {
            // Ended on its own before any job: reaped here, never signalled.
            // One that went with its launcher says nothing of the program.
            const bool withItsLauncher = lost && it->launched != 0;
            it = standbys_.erase(it);
            if (withItsLauncher) continue;
            standbyFailed(importWorkerCannotStart(lost ? std::string("ended") : whyEnded(waitStatus),
                                                  current_.program));
        } else if (!current_.keepStandby || it->program != current_.program ||
                   (launcherOnly() && it->launched == 0)) {
            kill(std::move(*it));
            it = standbys_.erase(it);
            standbyFailures_ = 0;
            said_.clear();
            standbyRetry_ = {};
        } else {
            ++it;
        }
    }
    if (!current_.keepStandby || current_.program.empty() || now < standbyRetry_ ||
        (launcherOnly() && !launcher_.ready()))
        return standbys_.size();
    // While jobs wait for a slot, one worker is started ahead for each of
    // them up to a slot's worth, so that every slot that frees takes its next
    // job from a worker that has already loaded: a worker's own start costs
    // more than a small model's import. Otherwise one is kept, started once
    // the imports have ended and been taken, so that its start does not
    // compete with them (and with the frames that take them) for the machine.
    const std::size_t waiting = interactive_.size() + queued_.size();
    const bool idle = running_.empty() && ending_.empty() && toRead_.empty() && finished_.empty();
    const std::size_t wanted =
        waiting > 0 ? std::min(waiting, current_.maxRunning + (interactive_.empty() ? 0 : 1))
                    : std::min<std::size_t>(idle ? 1 : standbys_.size(), 1);
    while (standbys_.size() > wanted) {
        kill(std::move(standbys_.back()));
        standbys_.pop_back();
    }
    return wanted;
}

void ImportWorkers::help() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!toRead_.empty()) {
            auto [job, waitStatus] = std::move(toRead_.front());
            toRead_.pop_front();
            const auto jobId = job.id;
            lock.unlock();
            FinishedImport done;
            try {
                done = finish(job, waitStatus);
            } catch (const std::bad_alloc&) {
                done = FinishedImport{job.kind, job.path, refusal(importNeedsMoreMemory(job.memoryLimitMiB, job.path))};
            }
            job.worker = Worker();
            lock.lock();
            // Dropped when the job was cancelled meanwhile.
            const auto ending =
                std::find_if(ending_.begin(), ending_.end(), [&](const Ending& one) { return one.id == jobId; });
            if (ending != ending_.end()) {
                ending_.erase(ending);
                finished_.push_back(std::move(done));
                ended_.notify_all();
            }
            continue;
        }
        if (standbysWanted_ > standbys_.size() + standbysStarting_) {
            ++standbysStarting_;
            const std::filesystem::path program = current_.program;
            const bool useLauncher = launcherWanted();
            const bool onlyForked = launcherOnly();
            lock.unlock();
            Worker worker;
            const std::optional<std::string> refused = spawn(worker, program, {}, useLauncher, onlyForked);
            lock.lock();
            --standbysStarting_;
            if (refused) {
                standbyFailed(*refused);
                standbysWanted_ = standbys_.size();
            } else if (worker.pid <= 0) {
                // The launcher cannot fork it now; the watching thread asks
                // again once it is ready.
                standbysWanted_ = standbys_.size();
            } else if (worker.launched != 0 && worker.launcherGeneration != launcher_.generation()) {
                // Its launcher was stopped while it was forked, and it went
                // with it: the launcher's number for it names a worker of the
                // next launcher, and it can be neither handed a job nor reaped.
                killProcess(worker.process.get());
            } else {
                // One no longer wanted is killed by the watching thread.
                standbys_.push_back(std::move(worker));
            }
            wakeThread();
            continue;
        }
        helpersWork_.wait(lock);
    }
}

bool ImportWorkers::endedOn(Worker& worker, int& waitStatus, milliseconds& cpu, bool& lost) {
    lost = false;
    if (worker.launched != 0) {
        if (worker.launcherGeneration != launcher_.generation()) {
            lost = true;
            return true;
        }
        const auto told = launchedEnds_.find(worker.launched);
        if (told == launchedEnds_.end()) return false;
        waitStatus = told->second.waitStatus;
        cpu = told->second.cpu;
        launchedEnds_.erase(told);
        return true;
    }
    // Its process group is ended before it is reaped, while the group's
    // number is still its own.
    siginfo_t gone{};
    if (::waitid(P_PID, static_cast<id_t>(worker.pid), &gone, WEXITED | WNOHANG | WNOWAIT) == 0 && gone.si_pid == worker.pid)
        ::kill(-worker.pid, SIGKILL);
    rusage usage{};
    const pid_t ended = ::wait4(worker.pid, &waitStatus, WNOHANG, &usage);
    if (ended == worker.pid) {
        cpu = cpuOf(usage);
        return true;
    }
    lost = ended < 0 && errno != EINTR;
    return lost;
}

void ImportWorkers::keepLauncher(Clock::time_point now) {
    const bool wanted = launcherWanted();
    if (launcher_.started() && (!wanted || launcher_.program() != current_.program)) launcherGone(now, false);
    if (launcherGaveUpOn_ != current_.program) launcherGaveUpOn_.clear();
    if (!wanted || launcher_.started() || now < launcherRetry_ || !launcherGaveUpOn_.empty()) return;
    // Workers are started as the program until it is ready; one that cannot
    // start says why through them.
    launcherWasReady_ = false;
    diagnostics_.allow();
    if (launcher_.start(current_.program, diagnostics_.writeEnd())) launcherGone(now, true);
}

void ImportWorkers::launcherGone(Clock::time_point now, bool failed) {
    launcher_.stop();
    // Its workers died with it: their imports are tried again, their slots free.
    for (auto it = running_.begin(); it != running_.end();) {
        if (it->worker.launched == 0) {
            ++it;
            continue;
        }
        Job job = std::move(*it);
        it = running_.erase(it);
        tryAgain(std::move(job));
    }
    std::erase_if(dying_, [](const Dying& dying) { return dying.worker.launched != 0; });
    std::erase_if(standbys_, [](const Worker& standby) { return standby.launched != 0; });
    launchedEnds_.clear();
    if (!failed) return;
    // A program that never became a launcher is not asked again: its
    // workers are started as the program, whose failures are said and
    // retried sparingly on their own.
    if (!launcherWasReady_) {
        launcherGaveUpOn_ = current_.program;
        return;
    }
    launcherRetry_ = now + retryAfter(launcherFailures_++);
}

std::vector<std::pair<ImportWorkers::Job, int>> ImportWorkers::reapEnded(Clock::time_point now) {
    std::erase_if(dying_, [&](Dying& dying) {
        int waitStatus = 0;
        milliseconds cpu{0};
        bool lost = false;
        return endedOn(dying.worker, waitStatus, cpu, lost);
    });
    std::vector<std::pair<Job, int>> exited;
    const double share = running_.empty() ? 1.0 : clockShareNow();
    for (auto it = running_.begin(); it != running_.end();) {
        Job& job = *it;
        if (now > job.countedTo) {
            job.counted +=
                std::chrono::duration<double>(now - job.countedTo) * (waitsForACore(job.worker.pid) ? share : 1.0);
            job.countedTo = now;
        }
        if (drainStatus(job.worker.status.get(), job.outOfMemory)) job.worker.status = FileDescriptor();
        int waitStatus = 0;
        milliseconds cpu{0};
        bool lost = false;
        const bool ended = endedOn(job.worker, waitStatus, cpu, lost);
        if (ended && !lost) {
            job.worker.pid = -1;
            if (ranItsJob(waitStatus)) {
                standbyFailures_ = 0;
                said_.clear();
            }
            // Ended by its own processor limit (SIGXCPU, then SIGKILL).
            if (WIFSIGNALED(waitStatus) && (WTERMSIG(waitStatus) == SIGXCPU ||
                                            (WTERMSIG(waitStatus) == SIGKILL && cpu >= job.deadline.cpu))) {
                finished_.push_back(
                    FinishedImport{job.kind, job.path, refusal(importNeedsMoreTime(job.deadline.cpu, job.path))});
            } else {
                ending_.push_back(Ending{job.id, job.kind, job.path});
                exited.emplace_back(std::move(job), waitStatus);
            }
        } else if (ended && job.worker.launched != 0) {
            // It went with a launcher that was stopped.
            Job again = std::move(job);
            it = running_.erase(it);
            tryAgain(std::move(again));
            continue;
        } else if (ended) {
            // Someone else reaped it: nothing of it can be trusted.
            finished_.push_back(FinishedImport{job.kind, job.path, refusal(importerFailed(job.path))});
        } else if (cpuTimeOf(job.worker.pid) >= job.deadline.cpu) {
            finished_.push_back(
                FinishedImport{job.kind, job.path, refusal(importNeedsMoreTime(job.deadline.cpu, job.path))});
            kill(std::move(job.worker));
        } else if (job.counted >= job.deadline.wall) {
            finished_.push_back(
                FinishedImport{job.kind, job.path, refusal(importTookTooLong(job.deadline.wall, job.path))});
            kill(std::move(job.worker));
        } else {
            ++it;
            continue;
        }
        it = running_.erase(it);
        ended_.notify_all();
    }
    return exited;
}

FinishedImport ImportWorkers::finish(Job& job, int waitStatus) {
    FinishedImport done{job.kind, job.path, refusal(importerFailed(job.path))};
    drainStatus(job.worker.status.get(), job.outOfMemory);
    const bool exitedCleanly = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == EXIT_SUCCESS;
    const int signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    // A SIGKILL is the kernel's out-of-memory killer only where the kernel
    // counted a kill of its while the worker ran; any other is someone else's.
    const std::optional<std::uint64_t> memoryKills = signal == SIGKILL ? memoryKillsSoFar() : std::nullopt;
    const bool killedForMemory =
        memoryKills && job.memoryKillsBefore && *memoryKills > *job.memoryKillsBefore;
    const bool ranOutOfMemory =
        job.outOfMemory || (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kImportWorkerOutOfMemory) ||
        killedForMemory ||
        // A record beyond its limit.
        signal == SIGXFSZ;
    if (exitedCleanly) {
        struct stat info {};
        const bool sized = ::fstat(job.worker.record.get(), &info) == 0 && info.st_size > 0;
        // A request for room the editor refused is said in the editor's own
        // words, whatever the worker wrote of it.
        if (isImageJob(job.kind) && job.worker.answer.valid()) job.grants.serve(job.worker.answer.get(), false);
        if (isImageJob(job.kind) && !job.grants.refusal().empty()) {
            done.record = refusal(importAnswerRefused(job.grants.refusal(), job.path));
        } else if (sized && static_cast<std::uint64_t>(info.st_size) > kImportRecordMaxBytes) {
            // Not read at all: said as what it is, not as a broken importer.
            done.record = refusal(importAnswerTooLarge(static_cast<std::uint64_t>(info.st_size), job.path));
        } else if (sized) {
            try {
                done.record = readImportRecord(job.worker.record.get(), static_cast<std::uint64_t>(info.st_size));
                if (auto* mesh = std::get_if<MeshAsset>(&done.record)) mesh->name = job.path;
                // An image job writes a record only to say why it failed.
                if (isImageJob(job.kind) && !std::holds_alternative<ImportFailureText>(done.record))
                    done.record = refusal(importerFailed(job.path));
            } catch (const std::bad_alloc&) {
                done.record = refusal(importNeedsMoreMemory(job.memoryLimitMiB, job.path));
            } catch (const std::exception&) {
                done.record = refusal(importerFailed(job.path));
            }
        } else if (isImageJob(job.kind) && job.worker.answer.valid()) {
            try {
                // Checked against the room it was given, sealed, then read a
                // piece at a time; a texture, read once by its upload, is
                // left mapped where the worker wrote it.
                std::string why;
                std::optional<TextureAsset> image =
                    job.kind == ImportJobKind::Texture
                        ? receiveMappedTexture(job.worker.answer.get(), job.grants, why)
                        : receiveSealedTexture(job.worker.answer.get(), job.grants, 0, why);
                if (image) {
                    image->name = job.path;
                    done.record = std::move(*image);
                } else {
                    done.record = refusal(importAnswerRefused(why, job.path));
                }
            } catch (const std::bad_alloc&) {
                done.record = refusal(importNeedsMoreMemory(job.memoryLimitMiB, job.path));
            } catch (const std::exception&) {
                done.record = refusal(importerFailed(job.path));
            }
        }
        // A parser that caught its own failed allocation reports something
        // else; the worker saw it run out all the same.
        if (job.outOfMemory && std::holds_alternative<ImportFailureText>(done.record))
            done.record = refusal(importNeedsMoreMemory(job.memoryLimitMiB, job.path));
    } else if (ranOutOfMemory) {
        done.record = refusal(importNeedsMoreMemory(job.memoryLimitMiB, job.path));
    } else if (signal == SIGSYS) {
        done.record = refusal(importerStopped(job.path));
    } else if (isCrash(signal)) {
        done.record = refusal(importerCrashed(signal, job.path));
    } else if (signal != 0 && job.workersFiltered && signal != SIGPIPE) {
        // A filtered worker can send itself no such signal.
        done.record = refusal(importStoppedFromOutside(job.path));
    } else if (signal != 0) {
        done.record = refusal(importerEndedOnSignal(signal, job.path));
    } else if (!ranItsJob(waitStatus)) {
        done.record = refusal(importWorkerCannotStart(whyEnded(waitStatus), job.worker.program));
    }
    return done;
}

void ImportWorkers::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        keepLauncher(now);
        bool launcherLost = false;
        if (launcher_.started()) {
            std::vector<LaunchedWorkerEnd> told;
            launcherLost = !launcher_.takeNews(told);
            for (const LaunchedWorkerEnd& end : told) launchedEnds_[end.serial] = end;
            if (launcher_.ready()) {
                launcherFailures_ = 0;
                launcherWasReady_ = true;
            }
        }
        serveImageJobs();
        diagnostics_.drain();
        std::vector<std::pair<Job, int>> exited = reapEnded(now);
        // What it told before it went is taken first.
        if (launcherLost) launcherGone(now, true);
        // The slots that freed take their next jobs first; the records are
        // read by the helpers, and the caller sees these imports as still
        // pending until then.
        for (auto& one : exited) toRead_.push_back(std::move(one));
        startQueued();
        standbysWanted_ = keepStandby(now);
        if (!toRead_.empty() || standbysWanted_ > standbys_.size() + standbysStarting_) helpersWork_.notify_all();

        // Wakes when a worker ends or says something, when the caller asks
        // for something, or at the next deadline.
        std::vector<pollfd> watched{pollfd{wake_.get(), POLLIN, 0}};
        if (diagnostics_.readEnd() >= 0) watched.push_back(pollfd{diagnostics_.readEnd(), POLLIN, 0});
        // A forked worker's end is told there, once the launcher reaped it.
        if (launcher_.started()) watched.push_back(pollfd{launcher_.news(), POLLIN, 0});
        milliseconds sleep = milliseconds::max();
        now = Clock::now();
        for (const Job& job : running_) {
            if (job.worker.process.valid() && job.worker.launched == 0)
                watched.push_back(pollfd{job.worker.process.get(), POLLIN, 0});
            if (job.worker.status.valid()) watched.push_back(pollfd{job.worker.status.get(), POLLIN, 0});
            // A request for room is answered at once: its worker waits for it.
            if (job.serving && job.worker.answer.valid())
                watched.push_back(pollfd{job.worker.answer.get(), POLLIN, 0});
            const milliseconds cpuLeft = job.deadline.cpu - cpuTimeOf(job.worker.pid);
            const auto wallLeft =
                std::chrono::duration_cast<milliseconds>(job.deadline.wall - job.counted) + milliseconds(1);
            sleep = std::min({sleep, cpuLeft, wallLeft, kLookAgain});
        }
        for (const Dying& dying : dying_) {
            if (dying.worker.launched != 0) continue;
            if (dying.worker.process.valid()) {
                watched.push_back(pollfd{dying.worker.process.get(), POLLIN, 0});
            } else {
                sleep = std::min(sleep, milliseconds(10));
            }
        }
        for (const Worker& standby : standbys_) {
            if (standby.launched != 0) continue;
            if (standby.process.valid()) {
                watched.push_back(pollfd{standby.process.get(), POLLIN, 0});
            } else {
                sleep = std::min(sleep, kLookAgain);
            }
        }
        if (current_.keepStandby && !current_.program.empty() && standbyRetry_ > now) {
            sleep = std::min(sleep, std::chrono::duration_cast<milliseconds>(standbyRetry_ - now) + milliseconds(1));
        }
        if (launcherWanted() && !launcher_.started() && launcherRetry_ > now) {
            sleep = std::min(sleep, std::chrono::duration_cast<milliseconds>(launcherRetry_ - now) + milliseconds(1));
        }
        const int timeout =
            sleep == milliseconds::max() ? -1 : static_cast<int>(std::max<milliseconds::rep>(sleep.count(), 0));
        lock.unlock();
        ::poll(watched.data(), watched.size(), timeout);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
        lock.lock();
    }
}

} // namespace halvek
