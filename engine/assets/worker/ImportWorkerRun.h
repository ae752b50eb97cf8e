// The model import worker's own side: limits itself, imports one file and
// writes the record for the editor.
#pragma once

namespace halvek {

// halvek-import-worker <parent pid>
// Runs with the job, record and status descriptors open (see
// ImportWorkerLimits.h); waits for its job, then imports. Returns the process
// exit code.
int runImportWorker(int argc, char** argv);

} // namespace halvek
