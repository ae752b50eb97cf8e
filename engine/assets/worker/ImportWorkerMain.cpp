// halvek-import-worker: waits for one model file from the editor and imports
// it inside the memory limit it sets itself; the editor kills it at its
// deadline.
#include "engine/assets/worker/ImportWorkerRun.h"

int main(int argc, char** argv) { return halvek::runImportWorker(argc, argv); }
