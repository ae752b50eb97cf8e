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

// The processor time a worker may use: this much for any file, and
// kImportWorkerDeadlinePerMiB more for each MiB of the file. Every parser
// reads its file in passes bounded by its bytes, so the time an import needs
// grows with the file: a 106 MiB glTF of 3,000,000 triangles, which takes
// 10 to 16 s, is given 38.5 s, while a small hostile file is held to 12 s.
// The worker sets the bound on itself (RLIMIT_CPU) and the editor checks it
// too, so a worker that runs past it is ended within a second whatever the
// frames do.
constexpr std::chrono::milliseconds kImportWorkerDeadline{12'000};
constexpr std::chrono::milliseconds kImportWorkerDeadlinePerMiB{250};

// The time on the clock a worker may take: this many times its processor
// time, counted at the share of a core the machine's load leaves it (see
// importClockShare()), so that a loaded machine still imports what it
// imports alone, while a worker that waits on nothing is ended all the same.
constexpr int kImportWorkerWallPerCpu = 4;

// The most a machine's load stretches a worker's time on the clock: beyond
// eight tasks for each core, a worker is ended all the same.
constexpr int kImportWorkerLoadStretchMost = 8;

// A standby worker that cannot start is tried again after 1 s, then after
// twice as long each time, up to this.
constexpr std::chrono::milliseconds kImportWorkerRetryFirst{1'000};
constexpr std::chrono::milliseconds kImportWorkerRetryMost{60'000};

// Largest record a worker may hand back (and the editor will read): the
// budget's vertices, indices and bones, plus per-triangle materials and names.
constexpr std::uint64_t kImportRecordMaxBytes = 2 * std::uint64_t{kModelImportBudget};

// Workers running at once, half the machine's cores within these bounds;
// further imports wait for one of them.
constexpr std::size_t kImportWorkersRunningFewest = 2;
constexpr std::size_t kImportWorkersRunningMost = 4;

// Files a parser holds open at once (a glTF and its buffers, a font beside
// an image), beyond the worker's own descriptors.
constexpr std::uint64_t kImportWorkerOpenFilesMost = 8;

// The largest record an image job's worker may write (its pixels go into
// the editor's memory files, through mappings): a failure's words fit well
// within it.
constexpr std::uint64_t kImportImageRecordBytes = std::uint64_t{1} << 20;

// The worker's exit code when an allocation failed.
constexpr int kImportWorkerOutOfMemory = 3;
// The worker's exit code when it could not confine itself as the kernel
// offers (see ImportWorkerConfinement.h): the file was not read.
constexpr int kImportWorkerNotConfined = 5;

// The descriptors a worker is started with: its job is read from the first,
// the record is written to the second, and a byte on the third tells that an
// allocation failed.
constexpr int kImportWorkerJobFd = 0;
constexpr int kImportWorkerRecordFd = 3;
constexpr int kImportWorkerStatusFd = 4;

// The worker program's file name, found beside the running program.
constexpr const char* kImportWorkerProgram = "halvek-import-worker";

} // namespace halvek
