// What import workers and their launcher write on their standard output and
// error: a pipe of the editor's, never its terminal or log file, read by the
// editor and written to its log as lines of its own ("[import worker] ..."),
// each escaped so that no byte a worker sends can steer a terminal. What is
// logged is bounded by the workers started: each adds an allowance, and
// what comes past it is read and dropped, said once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/FolderDescriptor.h"

namespace halvek {

// Output logged for each worker started, and the most that may wait unsaid.
inline constexpr std::uint64_t kImportWorkerDiagnosticBytes = 16 * 1024;
inline constexpr std::uint64_t kImportWorkerDiagnosticsMost = 64 * 1024;
// The longest line logged; the rest of a longer one is dropped.
inline constexpr std::size_t kImportWorkerDiagnosticLine = 1024;
// The most read at one call of drain(); the rest waits for the next.
inline constexpr std::size_t kImportWorkerDiagnosticsRead = 64 * 1024;

class ImportWorkerDiagnostics {
public:
    using Log = std::function<void(std::string_view line)>;

    // Lines go to `log`; by default to stderr.
    explicit ImportWorkerDiagnostics(Log log = {});

    // Makes the pipe; false when the system refuses (workers then write to
    // /dev/null).
    bool open();
    // The end workers write to (their stdout and stderr), -1 before open().
    int writeEnd() const { return write_.get(); }
    // The end to poll for output.
    int readEnd() const { return read_.get(); }
    // A worker was started: its allowance is added.
    void allow();
    // Reads what waits, without blocking, and logs each whole line.
    void drain();

private:
    void logLine();

    Log log_;
    FileDescriptor read_;
    FileDescriptor write_;
    std::string line_;
    bool lineCut_ = false;
    std::uint64_t allowance_ = 0;
    bool saidDropped_ = false;
};

} // namespace halvek
