// The editor's side of model import workers: each import of an outside file
// runs in a process of its own (halvek-import-worker) under a memory limit and
// a deadline, and its record is read back without trusting its counts. A
// worker that runs out of memory, overruns, crashes or hangs costs the caller
// nothing but a refusal text.
//
// A thread of the workers' own watches them: it hands the next job out the
// moment a worker ends, and kills a worker at its deadline, whatever the
// frames do. Helper threads beside it read the finished workers' records and
// start workers ahead of their jobs, several at once. The caller's calls only
// take or leave jobs and results under a lock; nothing here blocks unless
// wait() is asked for. A worker is started before it is handed its job, so
// the ones kept on standby take the program's own start off an import's path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

#include "engine/assets/worker/ImportRecord.h"
#include "engine/assets/worker/ImportWorkerDiagnostics.h"
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/SealedPixels.h"
#include "engine/assets/worker/SealedPixelsGrant.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

// Texture: an image file decoded to RGBA8 with its mip levels (a DDS file
// keeps what it stores); Thumbnail: an image shrunk for the content browser.
// Their pixels come back in memory the editor makes for them and seals
// (SealedPixels.h): a thumbnail's no larger than kImageThumbnailSide on a
// side, one level.
enum class ImportJobKind : std::uint8_t { Mesh, Skeleton, Texture, Thumbnail };

// True for the kinds whose result is an image.
constexpr bool isImageJob(ImportJobKind kind) {
    return kind == ImportJobKind::Texture || kind == ImportJobKind::Thumbnail;
}

// Scene imports run in the order asked, in maxRunning slots. An import the
// user or a client asked for goes ahead of every queued scene import and may
// take one slot more, so it never waits for the scene's workers to end.
enum class ImportPriority : std::uint8_t { Scene, Interactive };

// Workers to run at once on this machine: half its cores, within
// kImportWorkersRunningFewest..kImportWorkersRunningMost.
std::size_t importWorkersRunning();

struct ImportWorkerSettings {
    // The worker program; empty when none was found, which refuses every import.
    std::filesystem::path program;
    std::uint64_t memoryLimitMiB = kImportWorkerMemoryMiB;
    // The processor time a worker may use: `deadline`, and `deadlinePerMiB`
    // more for each MiB of its file (see importDeadline()).
    std::chrono::milliseconds deadline = kImportWorkerDeadline;
    std::chrono::milliseconds deadlinePerMiB = kImportWorkerDeadlinePerMiB;
    // The time on the clock a worker may take, in multiples of its processor time.
    int wallPerCpu = kImportWorkerWallPerCpu;
    std::size_t maxRunning = importWorkersRunning();
    // Keeps one worker started ahead of the next request (see standBy()).
    bool keepStandby = false;
    // Forks workers from a launcher kept running (see ImportWorkerLauncher.h)
    // rather than starting the program for each; until the launcher is
    // ready, or when it cannot run, workers are started as the program.
    // Workers that run without the system call filter are always forked by
    // the launcher, and wait for it (see launcherOnly()).
    bool launcher = false;
    // Whether workers run under the system call filter, which lets a worker
    // send itself no signal but SIGABRT: only then is a worker ended by
    // another signal known to have been stopped from outside. The kernel's
    // answer by default.
    bool workersFiltered = true;
};

// The bounds of one import: the worker's processor time, and the time on the
// clock it may take however loaded the machine is.
struct ImportDeadline {
    std::chrono::milliseconds cpu{0};
    std::chrono::milliseconds wall{0};
};

// The bounds of an import of a file of `fileBytes` bytes under `settings`.
ImportDeadline importDeadline(const ImportWorkerSettings& settings, std::uint64_t fileBytes);

// The share of a core a worker can count on while `runnableNow` tasks (or
// `loadAverage` over the last minute, whichever is more) compete for `cores`:
// 1 while there is a core for each, and never less than
// 1 / kImportWorkerLoadStretchMost. A worker's time on the clock is counted
// at this rate against its wall deadline while it waits for a core, so that
// a machine loaded many times over still imports what it imports when idle;
// while it waits on anything else (stopped, asleep) its time counts in full,
// and however loaded the machine, no worker outlasts its wall deadline times
// kImportWorkerLoadStretchMost.
double importClockShare(double runnableNow, double loadAverage, unsigned cores);

// One import that ended: the mesh or skeleton, or an ImportFailureText with
// the importer's message or the refusal ("model refused: ...").
struct FinishedImport {
    ImportJobKind kind = ImportJobKind::Mesh;
    std::string path;
    ImportRecord record;
};

// The worker program to use: $HALVEK_IMPORT_WORKER when set (tests hand in
// their own), otherwise halvek-import-worker beside the running program;
// empty when neither is there.
std::filesystem::path findImportWorker();

// Shrinks the send buffer of a worker's end of its job socket to the least
// the kernel allows: what a worker sends that the editor has not read yet
// (its requests for room and its answer take a message each) holds a few
// messages at most.
void limitImportAnswerSocket(int workerEnd);

// The refusal texts, each followed by the file's path.
std::string importNeedsMoreMemory(std::uint64_t mib, const std::string& path);
std::string importNeedsMoreTime(std::chrono::milliseconds cpu, const std::string& path);
std::string importTookTooLong(std::chrono::milliseconds wall, const std::string& path);
std::string importerFailed(const std::string& path);
// The worker's confinement ended it (SIGSYS): the file made its parser try
// what no import does, such as opening a socket or starting a program.
std::string importerStopped(const std::string& path);
// The worker was ended by someone else: nothing is known of the file.
std::string importStoppedFromOutside(const std::string& path);
// The worker ended on `signal`, which it may have sent itself or made the
// kernel send it: trying again would end the same way.
std::string importerEndedOnSignal(int signal, const std::string& path);
// The worker's answer was refused before any of it was taken, for `why` (in
// the user's words: "it is not sealed", "a thumbnail larger than 128 x 128").
std::string importAnswerRefused(const std::string& why, const std::string& path);
// The parser crashed on the file (`signal` ended the worker).
std::string importerCrashed(int signal, const std::string& path);
// An answer longer than kImportRecordMaxBytes, which is never read.
std::string importAnswerTooLarge(std::uint64_t bytes, const std::string& path);
// The worker program itself cannot run: `why` is "missing", "not
// executable", "it cannot confine itself", "exited with code N" or the
// system's reason.
std::string importWorkerCannotStart(const std::string& why, const std::filesystem::path& program);

class ImportWorkers {
public:
    // Read at each call below; changes apply to workers started after it.
    ImportWorkerSettings settings;

    ImportWorkers();
    ImportWorkers(const ImportWorkers&) = delete;
    ImportWorkers& operator=(const ImportWorkers&) = delete;
    // Kills and reaps every worker, the one on standby included.
    ~ImportWorkers();

    // Queues an import of the file; a job already waiting or running for the
    // same kind and path is kept (an interactive request moves a waiting
    // one ahead).
    void request(ImportJobKind kind, const std::string& path, ImportPriority priority = ImportPriority::Scene);
    // True while an import of that kind and path waits, runs or is being read.
    bool pending(ImportJobKind kind, const std::string& path) const;
    // For tests: runs as pending() is asked, before it looks, so that a job
    // can be let end exactly there.
    std::function<void(ImportJobKind, const std::string&)> beforePendingLooks;
    // Drops the job of that kind and path, killing its worker; a result
    // being read for it is dropped too.
    void cancel(ImportJobKind kind, const std::string& path);
    // The imports that ended since the last call, without waiting.
    std::vector<FinishedImport> collect();
    // The same, of these kinds only; the others stay for the next call.
    std::vector<FinishedImport> collect(std::initializer_list<ImportJobKind> kinds);
    // The import of that kind and path once it ended, waiting at most `most`
    // for it; nothing when it has not ended by then (or was never asked for).
    std::optional<FinishedImport> takeWithin(ImportJobKind kind, const std::string& path,
                                             std::chrono::milliseconds most);
    // Takes the size a running Texture job's worker said ahead of the pixels
    // (the first room it was given, as its image's header was read and its
    // decode got under way): once, and nothing before it said one or once
    // the job ended. takeWithin() returns early, with nothing, while there
    // is one not taken yet.
    std::optional<SealedDescription> takeSizeAhead(ImportJobKind kind, const std::string& path);
    // Requests the import as an interactive one and waits until it ends (at
    // most its wall-clock deadline after its worker starts, counted as
    // importClockShare() says). Other imports
    // that end meanwhile are kept for collect().
    FinishedImport wait(ImportJobKind kind, const std::string& path);
    // Workers running now (killed ones not yet reaped included; the one on
    // standby is not).
    std::size_t running() const;
    // With keepStandby, has a worker started for the next request, if none
    // waits yet, once no worker runs and the imports that ended were taken;
    // while imports wait for a slot, one is kept started for each of them,
    // up to the slots, and the workers for them are started only so.
    // A standby that cannot start is tried again after 1 s, then 2 s, 4 s...
    // up to kImportWorkerRetryMost.
    void standBy();
    // With `launcher` (or workers not filtered), true once workers are
    // forked by a launcher that is ready; the watching thread starts it at
    // the first request or standBy().
    bool launcherReady() const;
    // What was found wrong with the worker program since the last call, each
    // reason said once until the program starts again.
    std::vector<std::string> takeNotices();

private:
    struct Worker {
        pid_t pid = -1;
        FileDescriptor process;  // pidfd: signals reach this process or none
        FileDescriptor status;   // read end of the status pipe
        FileDescriptor record;   // the record's memory file
        FileDescriptor handOver; // the job goes here; closed once handed over
        // An image job's socket, kept once the job is handed over: its
        // requests for room are answered and its answer comes on it.
        FileDescriptor answer;
        std::filesystem::path program;
        // The launcher's number for a worker it forked, whose end only the
        // launcher sees; 0 for one started as the program.
        std::uint64_t launched = 0;
        // Which launcher forked it (ImportWorkerLauncher::generation()): one
        // forked by a launcher since stopped died with it.
        std::uint64_t launcherGeneration = 0;
    };
    struct Job {
        std::uint64_t id = 0;
        ImportJobKind kind = ImportJobKind::Mesh;
        std::string path;
        // For a .gltf's mesh or skeleton: the files it names, which its
        // worker is granted beside it.
        std::vector<std::string> named;
        ImportPriority priority = ImportPriority::Scene;
        Worker worker;
        std::chrono::steady_clock::time_point started{};  // handed over
        // Its time on the clock so far, each stretch counted at the share of
        // a core the machine's load left it (see importClockShare()).
        std::chrono::duration<double> counted{0};
        std::chrono::steady_clock::time_point countedTo{};
        ImportDeadline deadline;
        std::uint64_t memoryLimitMiB = 0;
        bool workersFiltered = true;  // the settings' as of its start
        bool outOfMemory = false;
        // The kernel's count of processes its out-of-memory killer ended, as
        // of the handover; nothing when it cannot be read.
        std::optional<std::uint64_t> memoryKillsBefore;
        // Queued again once already because its worker went with its launcher.
        bool triedAgain = false;
        // An image job's room for its pixels, granted as its worker asks,
        // and whether its socket is still watched for requests. A Texture
        // job's first room is its size said ahead of its pixels.
        SealedPixelsGrants grants;
        bool serving = false;
        bool sizeAheadTaken = false;
    };
    // A killed worker until it is reaped; it still holds its slot.
    struct Dying {
        Worker worker;
    };
    // A worker that ended, its record being read off the lock.
    struct Ending {
        std::uint64_t id = 0;
        ImportJobKind kind = ImportJobKind::Mesh;
        std::string path;
    };

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    ImportWorkerSettings current_;  // `settings` as of the last call
    std::deque<Job> interactive_;
    std::deque<Job> queued_;
    std::vector<Job> running_;
    std::vector<Dying> dying_;
    std::vector<Ending> ending_;
    std::vector<FinishedImport> finished_;
    std::vector<Worker> standbys_;  // started, no job yet
    std::vector<std::string> notices_;
    std::vector<std::string> said_;  // notices given while the program fails
    unsigned standbyFailures_ = 0;
    std::chrono::steady_clock::time_point standbyRetry_{};
    std::uint64_t nextId_ = 1;
    bool stopping_ = false;
    FileDescriptor wake_;  // eventfd the thread also waits on
    ImportWorkerDiagnostics diagnostics_;  // the workers' output, to the log
    std::thread thread_;
    std::deque<std::pair<Job, int>> toRead_;  // ended workers and their wait status
    std::size_t standbysWanted_ = 0;
    std::size_t standbysStarting_ = 0;
    std::condition_variable helpersWork_;
    std::vector<std::thread> helpers_;
    ImportWorkerLauncher launcher_;
    std::unordered_map<std::uint64_t, LaunchedWorkerEnd> launchedEnds_;  // told, not yet taken
    unsigned launcherFailures_ = 0;
    std::chrono::steady_clock::time_point launcherRetry_{};
    bool launcherWasReady_ = false;             // the one started last said it was
    std::filesystem::path launcherGaveUpOn_;   // a program that never became a launcher

    // Everything below is called with mutex_ held.
    void syncSettings();
    void wakeThread();
    void startThread();
    bool pendingLocked(ImportJobKind kind, const std::string& path) const;
    void requestLocked(ImportJobKind kind, const std::string& path, ImportPriority priority,
                       std::vector<std::string> named);
    // Takes the finished import of that kind and path, if there is one.
    std::optional<FinishedImport> takeFinishedLocked(ImportJobKind kind, const std::string& path);
    // Answers the requests for room of running image jobs' workers, and
    // notes the sizes Texture jobs' workers said ahead so.
    void serveImageJobs();
    // True when a running job of that kind and path has a size said ahead
    // that was not taken yet.
    bool sizeAheadWaitingLocked(ImportJobKind kind, const std::string& path) const;
    // Starts a worker without its job, forked by the launcher when
    // `useLauncher` and it is ready; the refusal when it cannot start or may
    // not be run, naming `model` (a standby: the program) where it says
    // which import it refuses. With `forkedOnly`, a worker the launcher
    // cannot fork now is not started at all: nothing is returned and the
    // worker's pid stays -1. Touches nothing of this object but the
    // launcher, which takes its own lock: a standby is started with the lock
    // let go.
    std::optional<std::string> spawn(Worker& worker, const std::filesystem::path& program, const std::string& model,
                                     bool useLauncher, bool forkedOnly);
    // Whether the settings want the launcher: asked for, or workers run
    // without the system call filter.
    bool launcherWanted() const;
    // True when no worker may be started as the program: workers run without
    // the system call filter, which alone keeps them from starting processes,
    // and only the launcher, their subreaper, ends whatever they start,
    // in whatever group or session, when the editor is killed. Only a
    // program that never became a launcher is started as the program then.
    bool launcherOnly() const;
    // Starts, follows and stops the launcher as the settings ask; called by
    // the watching thread, whose life the launcher's is tied to.
    void keepLauncher(std::chrono::steady_clock::time_point now);
    // The launcher is gone: the workers it forked went with it.
    // The launcher is stopped: the workers it forked went with it. `failed`
    // when it could not start or went on its own: one that had been ready is
    // started again after 1, 2, 4... s, one that never was is not.
    void launcherGone(std::chrono::steady_clock::time_point now, bool failed);
    // How a worker ended: false while it runs (or its end is not told yet).
    // One forked by a launcher that was stopped since is `lost`: its number
    // in the news now belongs to a worker of the next launcher.
    bool endedOn(Worker& worker, int& waitStatus, std::chrono::milliseconds& cpu, bool& lost);
    bool handOver(Job& job);
    // A job whose worker went with its launcher is queued again, ahead of
    // the others, once; the second time it is refused.
    void tryAgain(Job job);
    void kill(Worker worker);
    void startQueued();
    // Starts the job's worker and hands it over, or refuses the job; false
    // when it was put back to wait for the launcher (see launcherOnly()).
    bool startOne(Job job);
    // Reaps or kills the standbys no longer wanted; the number wanted, which
    // the helpers start with the lock let go.
    std::size_t keepStandby(std::chrono::steady_clock::time_point now);
    // A helper: reads the records of workers that ended and starts the
    // standbys wanted, until the owner goes.
    void help();
    void standbyFailed(const std::string& notice);
    void watch();
    // Reaps what ended; the jobs whose worker exited are returned with their
    // wait status, to be read with the lock let go.
    std::vector<std::pair<Job, int>> reapEnded(std::chrono::steady_clock::time_point now);
    FinishedImport finish(Job& job, int waitStatus);
};

} // namespace halvek
