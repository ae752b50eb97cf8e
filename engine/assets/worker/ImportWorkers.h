// The editor's side of model import workers: each import of an outside file
// runs in a process of its own (halvek-import-worker) under a memory limit and
// a deadline, and its record is read back without trusting its counts. A
// worker that runs out of memory, overruns, crashes or hangs costs the caller
// nothing but a refusal text. Nothing here blocks unless wait() is asked for.
// A worker is started before it is handed its job, so one kept on standby
// takes the program's own start off an import's path.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "engine/assets/worker/ImportRecord.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "platform/files/FolderDescriptor.h"

namespace halvek {

enum class ImportJobKind : std::uint8_t { Mesh, Skeleton };

// Workers to run at once on this machine: half its cores, within
// kImportWorkersRunningFewest..kImportWorkersRunningMost.
std::size_t importWorkersRunning();

struct ImportWorkerSettings {
    // The worker program; empty when none was found, which refuses every import.
    std::filesystem::path program;
    std::uint64_t memoryLimitMiB = kImportWorkerMemoryMiB;
    std::chrono::milliseconds deadline = kImportWorkerDeadline;
    std::size_t maxRunning = importWorkersRunning();
    // Keeps one worker started ahead of the next request (see standBy()).
    bool keepStandby = false;
};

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


// The refusal texts, each followed by the file's path.
std::string importNeedsMoreMemory(std::uint64_t mib, const std::string& path);
std::string importTookTooLong(std::chrono::milliseconds deadline, const std::string& path);
std::string importerFailed(const std::string& path);

class ImportWorkers {
public:
    ImportWorkerSettings settings;

    ImportWorkers();
    ImportWorkers(const ImportWorkers&) = delete;
    ImportWorkers& operator=(const ImportWorkers&) = delete;
    // Kills and reaps every worker still running.
    ~ImportWorkers();

    // Starts an import of the file (or queues it while maxRunning workers
    // run); a job already waiting or running for the same kind and path is kept.
    void request(ImportJobKind kind, const std::string& path);
    // True while an import of that kind and path waits or runs.
    bool pending(ImportJobKind kind, const std::string& path) const;
    // Drops the job of that kind and path, killing its worker.
    void cancel(ImportJobKind kind, const std::string& path);
    // The imports that ended since the last call, without waiting; workers
    // past their deadline are killed here.
    std::vector<FinishedImport> collect();
    // Requests the import and waits until it ends (at most the deadline
    // after its worker starts). Other imports that end meanwhile are kept for
    // collect().
    FinishedImport wait(ImportJobKind kind, const std::string& path);
    // Workers running now (killed ones not yet reaped included; the one on
    // standby is not).
    std::size_t running() const { return running_.size() + reaping_.size(); }
    // With keepStandby, starts the worker the next request is handed to, if
    // none waits yet. collect() starts the next one itself once no worker
    // runs and the imports that ended have been taken.
    void standBy();

private:
    struct Job {
        ImportJobKind kind = ImportJobKind::Mesh;
        std::string path;
        pid_t pid = -1;
        FileDescriptor status;  // read end of the status pipe
        FileDescriptor record;  // the record's memory file
        FileDescriptor handOver;  // the job goes here; closed once handed over
        std::chrono::steady_clock::time_point started{};  // handed over
        bool outOfMemory = false;
    };

    std::deque<Job> queued_;
    std::vector<Job> running_;
    std::vector<pid_t> reaping_;  // killed, not yet reaped
    std::vector<FinishedImport> finished_;
    std::optional<Job> standby_;  // started, no job yet
    std::filesystem::path standbyProgram_;

    // Starts a worker without its job; the error text when it cannot start.
    std::optional<std::string> spawn(Job& worker);
    bool handOver(Job& job);
    void dropStandby();
    void start(Job job);
    void startQueued();
    void reap();
    void poll();
    FinishedImport finish(Job& job, int waitStatus);
};

} // namespace halvek
