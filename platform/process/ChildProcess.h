// Starting a child program from an argument vector through posix_spawn, never
// through a shell, in a process group of its own (so ending the group ends
// everything it started) with default signal handling and only the three
// standard descriptors open; and reading back its exit code the way a shell
// reports it.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace halvek::platform {

struct ChildProcessOptions {
    // The program first, then its arguments, each passed as it is.
    std::vector<std::string> arguments;
    // Look the program up on PATH when it holds no '/'.
    bool searchPath = true;
    // Descriptors the child gets as its standard input, output and error;
    // -1 gives it /dev/null. They are duplicated onto 0, 1 and 2, so they may
    // (and should) be opened with O_CLOEXEC: no other child inherits them.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
};

// Starts the child. Answers 0 with its process id (which is also its process
// group id) in `pid`, or the errno value of the failure (ENOENT when the
// program does not exist).
int spawnChildProcess(const ChildProcessOptions& options, pid_t& pid);

// The exit code of a wait status as a shell gives it: the exit status of a
// program that exited, 128 + the signal number of one that a signal ended.
int exitCodeFromWaitStatus(int status);

// Waits for the child to end (retrying on EINTR) and reaps it; answers its
// exit code as above, or -1 when waiting failed.
int waitForChildProcess(pid_t pid);

// Exit code shells use for a command that could not be started.
inline constexpr int kCommandNotStartedExitCode = 127;

} // namespace halvek::platform
