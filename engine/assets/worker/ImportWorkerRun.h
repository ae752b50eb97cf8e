// The model import worker's own side: limits itself, imports one file and
// writes the record for the editor.
#pragma once

namespace halvek {

// halvek-import-worker <parent pid>
// Runs with the job, record and status descriptors open (see
// ImportWorkerLimits.h); waits for its job, then imports. Returns the process
// exit code.
// With --launcher <parent pid> instead, it is the launcher that forks the
// workers (see ImportWorkerLauncher.h).
int runImportWorker(int argc, char** argv);

// A worker's job, from reading it on its descriptor to the record written:
// the part a worker started on its own and a forked one share.
int runImportJob();

// Ends a worker whose job is done with `code`: the C library's buffers are
// written out, and then the process goes at once, without the destructors
// and exit handlers of every library it carries; its answer and record are
// already written, and the editor waits to see it end.
[[noreturn]] void endImportWorker(int code);

} // namespace halvek
