// posix_spawn with file actions and a process group of its own.
#include "platform/process/ChildProcess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, handed unchanged to every child.
extern char** environ;

namespace halvek::platform {

namespace {

// An open descriptor is duplicated onto the standard slot. For -1, /dev/null is opened there
// instead, with openFlags choosing read or write.
void redirect(posix_spawn_file_actions_t& actions, int fd, int target, int openFlags) {
    if (fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", openFlags, 0);
    }
}

} // namespace

int spawnChildProcess(const ChildProcessOptions& options, pid_t& pid) {
    // The program is the first argument, so an empty vector or an empty name is refused before
    // anything is set up.
    if (options.arguments.empty() || options.arguments.front().empty()) return EINVAL;

    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
    redirect(actions, options.stdinFd, STDIN_FILENO, O_RDONLY);
    redirect(actions, options.stdoutFd, STDOUT_FILENO, O_WRONLY);
    redirect(actions, options.stderrFd, STDERR_FILENO, O_WRONLY);
    // Nothing else the parent holds open (scene files, sockets, pipes of
    // other children) reaches the child, whether or not it was opened with
    // O_CLOEXEC.
    if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1); error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }

    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    // POSIX_SPAWN_SETPGROUP with group 0 makes the child lead a new group whose id equals its pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t mask;
    sigemptyset(&mask);
    // An empty mask starts the child with no signals blocked, whatever the spawning thread blocks.
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals the parent ignores would stay ignored across exec, so these three are reset to their
    // default actions in the child.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 1);
    // posix_spawn wants char* const[]. The strings are only read, and they live as long as options
    // does.
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const char* program = options.arguments.front().c_str();
    // posix_spawnp searches PATH for a name without '/'. posix_spawn takes the name as a path.
    const int error = options.searchPath
                          ? ::posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environ)
                          : ::posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
    // Both objects are destroyed whether or not the spawn succeeded. pid is meaningful only when
    // error is 0.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

int exitCodeFromWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Example: a child killed by SIGKILL (9) answers 137, and one that called exit(3) answers 3.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int waitForChildProcess(pid_t pid) {
    int status = 0;
    // Retried while a signal interrupts the wait. Any other failure, such as a pid that is not our
    // child, answers -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitCodeFromWaitStatus(status);
}

} // namespace halvek::platform
