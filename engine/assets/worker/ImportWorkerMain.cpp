// halvek-import-worker: imports one model file for the editor, inside the
// memory limit it sets itself; the editor kills it at its deadline.
#include "engine/assets/worker/ImportWorkerRun.h"

int main(int argc, char** argv) { return halvek::runImportWorker(argc, argv); }
