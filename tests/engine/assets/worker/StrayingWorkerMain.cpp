// A stand-in for the import worker program whose job, once the worker has set
// itself up exactly as the real one does (forked by the real launcher, or
// started on its own), starts a process that leaves the worker's process
// group and session and forks again: what a worker taken over may do where
// no system call filter stops it. Nothing is confined.
//
// The job's model path is a file each started process appends a line to:
// "first <pid>", then "second <pid>". With "parented" in the path the first
// keeps running, so the second stays its child; otherwise the first ends
// once it has forked, and the second is an orphan. The worker and what it
// started then wait to be killed.
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/ImportWorkerRun.h"

namespace {

void append(const std::string& file, const std::string& what) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) ::_exit(1);
    const std::string line = what + " " + std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t wrote = ::write(fd, line.data(), line.size());
    ::close(fd);
}

[[noreturn]] void waitToBeKilled() {
    for (;;) ::pause();
}

int strayingJob() {
    const std::string job = halvek::readImportJob();
    // Its kind, memory and processor time, then the model's path.
    std::size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        at = job.find('\0', at);
        if (at == std::string::npos) return 2;
        ++at;
    }
    const std::string log = job.substr(at);
    const bool parented = log.find("parented") != std::string::npos;
    const pid_t first = ::fork();
    if (first < 0) return 1;
    if (first == 0) {
        ::setsid();
        append(log, "first");
        const pid_t second = ::fork();
        if (second == 0) {
            append(log, "second");
            waitToBeKilled();
        }
        if (!parented) ::_exit(0);
        waitToBeKilled();
    }
    waitToBeKilled();
}

} // namespace

int main(int argc, char** argv) { return halvek::runImportWorker(argc, argv, strayingJob); }
