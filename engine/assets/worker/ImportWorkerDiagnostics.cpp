// The workers' diagnostics pipe, read into the editor's log.
#include "engine/assets/worker/ImportWorkerDiagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "engine/core/TerminalText.h"

namespace halvek {

// A null log is replaced by one that prints each line to stderr under an import worker prefix.
ImportWorkerDiagnostics::ImportWorkerDiagnostics(Log log) : log_(std::move(log)) {
    if (!log_) log_ = [](std::string_view line) {
        std::fprintf(stderr, "[import worker] %.*s\n", static_cast<int>(line.size()), line.data());
    };
}

bool ImportWorkerDiagnostics::open() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_ = FileDescriptor(ends[0]);
    write_ = FileDescriptor(ends[1]);
    ::fcntl(read_.get(), F_SETFL, ::fcntl(read_.get(), F_GETFL) | O_NONBLOCK);
    return true;
}

void ImportWorkerDiagnostics::allow() {
    // Each call adds one grant of bytes, capped so that unused grants cannot pile up.
    allowance_ = std::min(allowance_ + kImportWorkerDiagnosticBytes, kImportWorkerDiagnosticsMost);
}

void ImportWorkerDiagnostics::logLine() {
    // An empty line is logged only when it was cut; the state is reset either way.
    if (!line_.empty() || lineCut_) log_(terminalText(line_) + (lineCut_ ? " [cut]" : ""));
    line_.clear();
    lineCut_ = false;
}

// One read of at most kImportWorkerDiagnosticsRead bytes per call, and every byte, newlines
// included, spends one unit of allowance.
void ImportWorkerDiagnostics::drain() {
    if (!read_.valid()) return;
    std::vector<char> bytes(kImportWorkerDiagnosticsRead);
    ssize_t got = -1;
    do {
        got = ::read(read_.get(), bytes.data(), bytes.size());
    } while (got < 0 && errno == EINTR);
    for (ssize_t i = 0; i < got; ++i) {
        // Once the allowance runs out, the rest of this read and the partial line are lost, and
        // the notice is given once until a byte is accepted again.
        if (allowance_ == 0) {
            // Read all the same, so that no worker waits on a full pipe.
            if (!saidDropped_) log_("(further output of the import workers dropped)");
            saidDropped_ = true;
            line_.clear();
            lineCut_ = false;
            return;
        }
        --allowance_;
        saidDropped_ = false;
        const char byte = bytes[static_cast<std::size_t>(i)];
        if (byte == '\n') {
            logLine();
        } else if (line_.size() < kImportWorkerDiagnosticLine) {
            line_ += byte;
        } else {
            lineCut_ = true;
        }
    }
}

} // namespace halvek
