// The model import worker's own side: limits itself, imports one file and
// writes the record for the editor.
#pragma once

namespace halvek {

// halvek-import-worker <mesh|skeleton> <file> <memory MiB> <parent pid>
// Runs with the record descriptor and the status descriptor open (see
// ImportWorkerLimits.h). Returns the process exit code.
int runImportWorker(int argc, char** argv);

} // namespace halvek
