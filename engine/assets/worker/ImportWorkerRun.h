// The model import worker's own side: limits itself, imports one file and
// writes the record for the editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvek {

// What a worker may hold beside its address space, set on itself before it
// reads a byte of its job's file. It makes no memory file: the memory an
// image job answers in is the editor's (SealedPixels.h), sized for what the
// job may answer and sealed against growth, at most two sets of it a job,
// the first emptied before the second is given. What it writes, its record,
// is held to `fileBytes` (RLIMIT_FSIZE), and what it holds open to
// `descriptors` (RLIMIT_NOFILE), with room for a whole set of its room. A
// worker thus holds at most its address space limit, its record and the
// largest room its job may be given, whatever it does.
struct ImportWorkerBounds {
    std::uint64_t fileBytes = 0;
    std::uint64_t descriptors = 0;
};

// The bounds of a job of `kind` ("mesh", "skeleton", "texture", "thumbnail").
ImportWorkerBounds importWorkerBounds(const std::string& kind);

// The job as the editor hands it to a worker on its job descriptor: its
// length in digits and a NUL, then "<kind>\0<memory MiB>\0<processor time
// ms>\0<file>", and for a .gltf's job "\0<file it names>" for each.
std::string importJobMessage(const std::string& kind, std::uint64_t memoryMiB, std::uint64_t cpuMs,
                             const std::vector<std::string>& files);

// The job the editor handed over on the job descriptor (importJobMessage()),
// without its length. Empty when the editor closed it without a whole job or
// sent more than a job can hold. Read to its last byte and no further, and
// the descriptor stays open: an image's room is asked for and its answer
// given on it.
std::string readImportJob();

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
