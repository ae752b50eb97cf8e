// The model import worker's own side: limits itself, imports one file and
// writes the record for the editor.
#pragma once

#include <cstdint>
#include <string>

namespace halvek {

// What a worker may hold beside its address space, set on itself before it
// reads a byte of its job's file. Memory files are counted by no address
// space: the kernel holds each to `fileBytes` (RLIMIT_FSIZE, on the record
// and on every memory file alike), and their number to `descriptors`
// (RLIMIT_NOFILE) held. Sent away on its answer socket and let go of, they
// are held in flight: up to Linux 6.9 the kernel sends none while the user
// has more in flight than that limit; later kernels count only sockets
// there, and the socket's small send buffer (limitImportAnswerSocket())
// holds a few messages of at most `descriptors` each. A worker thus holds at
// most its address space limit plus descriptors x fileBytes x (1 +
// kImportAnswerMessagesInFlightMost), whatever it does.
struct ImportWorkerBounds {
    std::uint64_t fileBytes = 0;
    std::uint64_t descriptors = 0;
    bool memoryFiles = false;  // may make memory files: image jobs alone
};

// The bounds of a job of `kind` ("mesh", "skeleton", "texture", "thumbnail").
ImportWorkerBounds importWorkerBounds(const std::string& kind);

// Sets the worker's limits: `memoryMiB` of address space beyond what it
// holds now, `bounds`, no core file, and `cpuMs` of processor time. False
// when one could not be set.
bool limitImportWorker(const ImportWorkerBounds& bounds, std::uint64_t memoryMiB, std::uint64_t cpuMs);

// A worker's job, from reading it on its descriptor to the record written:
// the part a worker started on its own and a forked one share.
int runImportJob();

// halvek-import-worker <parent pid>
// Runs with the job, record and status descriptors open (see
// ImportWorkerLimits.h); waits for its job, then imports. Returns the process
// exit code.
// With --launcher <parent pid> instead, it is the launcher that forks the
// workers (see ImportWorkerLauncher.h). A worker runs `job` once set up: a
// test hands in a stand-in for the import.
int runImportWorker(int argc, char** argv, int (*job)() = runImportJob);

// Ends a worker whose job is done with `code`: the C library's buffers are
// written out, and then the process goes at once, without the destructors
// and exit handlers of every library it carries; its answer and record are
// already written, and the editor waits to see it end.
[[noreturn]] void endImportWorker(int code);

} // namespace halvek
