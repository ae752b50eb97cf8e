// What one model import worker may spend, and how many run at once. The
// worker is where an import is held when a check ahead of a parser misses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/assets/import/ModelImportLimits.h"

namespace halvek {

// Address space a worker may add to what it holds when it starts: three times
// the import budget, room for the largest model the budget lets through, the
// parser's own records beside it and the copy it writes back.
constexpr std::uint64_t kImportWorkerMemoryMiB = 3 * (kModelImportBudget >> 20);

// Longest a worker may run before it is killed. The largest models the budget
// admits import in a few seconds; the deadline stays below the 15 s that
// halvek-mcp waits for an answer, so an import over the bridge is always
// answered with how it went.
constexpr std::chrono::milliseconds kImportWorkerDeadline{12'000};

// Largest record a worker may hand back (and the editor will read): the
// budget's vertices, indices and bones, plus per-triangle materials and names.
constexpr std::uint64_t kImportRecordMaxBytes = 2 * std::uint64_t{kModelImportBudget};

// Workers running at once, half the machine's cores within these bounds;
// further imports wait for one of them.
constexpr std::size_t kImportWorkersRunningFewest = 2;
constexpr std::size_t kImportWorkersRunningMost = 4;

// The worker's exit code when an allocation failed.
constexpr int kImportWorkerOutOfMemory = 3;

// The descriptors a worker is started with: its job is read from the first,
// the record is written to the second, and a byte on the third tells that an
// allocation failed.
constexpr int kImportWorkerJobFd = 0;
constexpr int kImportWorkerRecordFd = 3;
constexpr int kImportWorkerStatusFd = 4;

// The worker program's file name, found beside the running program.
constexpr const char* kImportWorkerProgram = "halvek-import-worker";

} // namespace halvek
