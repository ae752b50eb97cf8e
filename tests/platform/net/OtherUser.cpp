// fork, setgroups/setresgid/setresuid, run, and the exit code back.
#include "tests/platform/net/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace halvek::test {

// Only an effective user id of 0 counts.
bool canActAsOtherUser() { return ::geteuid() == 0; }

int runAsOtherUser(std::uint32_t userId, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // Groups, then gid, then uid last, since after setresuid the child can no longer change
        // its groups; geteuid confirms the switch.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(userId, userId, userId) != 0 ||
            ::setresuid(userId, userId, userId) != 0 || ::geteuid() != userId) {
            ::_exit(255);
        }
        ::_exit(body() & 0xff);
    }
    int status = 0;
    // Retried when interrupted by a signal.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace halvek::test
