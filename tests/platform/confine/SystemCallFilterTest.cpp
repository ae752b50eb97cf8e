// The system call filter's own program, run over calls made up here by a
// small classic-BPF interpreter: what it answers does not depend on which
// gates the running kernel has (the 32-bit one, x32) or on what a child
// process manages to try. Only the instructions the filter is made of are
// known to the interpreter; any other fails the test.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/confine/ProcessConfinement.h"
#include "platform/confine/SystemCallFilter.h"

namespace halvek::platform {
namespace {

// Returned for a program the interpreter cannot run: no action means it.
constexpr std::uint32_t kNotRun = 0xffff'ffffu;

// What the program answers for `call`, as the kernel would run it.
std::uint32_t run(const std::vector<sock_filter>& code, const seccomp_data& call) {
    std::uint32_t loaded = 0;
    for (std::size_t at = 0; at < code.size(); ++at) {
        const sock_filter& step = code[at];
        std::size_t skip = 0;
        switch (step.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                if (step.k % 4 != 0 || step.k + 4 > sizeof call) {
                    ADD_FAILURE() << "a load outside the call's record at " << at << ": " << step.k;
                    return kNotRun;
                }
                std::memcpy(&loaded, reinterpret_cast<const unsigned char*>(&call) + step.k, 4);
                break;
            case BPF_JMP | BPF_JA: skip = step.k; break;
            case BPF_JMP | BPF_JEQ | BPF_K: skip = loaded == step.k ? step.jt : step.jf; break;
            case BPF_JMP | BPF_JGE | BPF_K: skip = loaded >= step.k ? step.jt : step.jf; break;
            case BPF_JMP | BPF_JGT | BPF_K: skip = loaded > step.k ? step.jt : step.jf; break;
            case BPF_JMP | BPF_JSET | BPF_K: skip = (loaded & step.k) != 0 ? step.jt : step.jf; break;
            case BPF_RET | BPF_K: return step.k;
            default: ADD_FAILURE() << "an instruction the interpreter does not know at " << at << ": " << step.code;
                return kNotRun;
        }
        if (at + skip + 1 >= code.size()) {
            ADD_FAILURE() << "a jump past the program's end at " << at;
            return kNotRun;
        }
        at += skip;
    }
    ADD_FAILURE() << "the program ran off its end";
    return kNotRun;
}

seccomp_data callOf(std::uint32_t arch, long number, std::initializer_list<std::uint64_t> arguments = {}) {
    seccomp_data call{};
    call.arch = arch;
    call.nr = static_cast<int>(number);
    std::size_t i = 0;
    for (const std::uint64_t argument : arguments) call.args[i++] = argument;
    return call;
}

std::string actionName(std::uint32_t action) {
    if (action == SECCOMP_RET_ALLOW) return "let through";
    if (action == SECCOMP_RET_KILL_PROCESS) return "ends the process";
    if ((action & SECCOMP_RET_ACTION_FULL) == SECCOMP_RET_ERRNO)
        return "fails with errno " + std::to_string(action & SECCOMP_RET_DATA);
    return "answer " + std::to_string(action);
}

constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | EPERM;

#if defined(__x86_64__)
constexpr std::uint32_t kOwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kOwnArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kOwnArch = 0;
#endif

// A call through another gate than this architecture's own is judged by
// nothing of this architecture's table, even where its number is one let
// through here: through the 32-bit gate it ends the process, as an x32 call
// it is refused.
TEST(SystemCallFilter, CallsThroughAnotherGateAreNotLetThrough) {
#if defined(__x86_64__)
    const std::vector<sock_filter> code = buildFilter();
    constexpr std::uint32_t kX32 = 0x4000'0000u;
    const struct {
        const char* what;
        seccomp_data call;
        std::uint32_t expected;
    } cases[] = {
        // The 32-bit gate's 11 and 20 are execve and getpid; here they are
        // munmap and writev, both let through.
        {"execve through the 32-bit gate", callOf(AUDIT_ARCH_I386, 11), SECCOMP_RET_KILL_PROCESS},
        {"getpid through the 32-bit gate", callOf(AUDIT_ARCH_I386, 20), SECCOMP_RET_KILL_PROCESS},
        {"execve as an x32 call", callOf(AUDIT_ARCH_X86_64, kX32 + 520), kRefused},
        {"read as an x32 call", callOf(AUDIT_ARCH_X86_64, kX32 + SYS_read), kRefused},
    };
    for (const auto& c : cases) {
        const std::uint32_t action = run(code, c.call);
        EXPECT_EQ(action, c.expected) << c.what << ": " << actionName(action);
    }
    // The same numbers through its own gate are judged by its own table.
    EXPECT_EQ(run(code, callOf(kOwnArch, SYS_munmap)), SECCOMP_RET_ALLOW);
    EXPECT_EQ(run(code, callOf(kOwnArch, SYS_execve)), SECCOMP_RET_KILL_PROCESS);
#else
    GTEST_SKIP() << "the other gates are written down for x86-64";
#endif
}

// The calls let through only with some arguments: their forms that reach
// nothing beyond the process are let through, every other is refused.
TEST(SystemCallFilter, ArgumentRulesRefuseWhatReachesBeyondTheProcess) {
    if (!systemCallFilterBuilt()) GTEST_SKIP() << "no filter is written for this architecture";
    const std::vector<sock_filter> code = buildFilter();
    const auto self = static_cast<std::uint64_t>(::getpid());
    const std::uint64_t other = self + 1;
    // A pointer to a new limit: any bits set, in either half, ask to set one.
    const std::uint64_t low = 0x1000;
    const std::uint64_t high = std::uint64_t{0x7fff} << 32;
#if HALVEK_SANITIZED
    // The sanitizers' runtimes have kill, tgkill and sched_getaffinity let
    // through whatever their arguments.
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const struct {
        const char* what;
        seccomp_data call;
        std::uint32_t expected;
        bool releaseOnly = false;
    } cases[] = {
        {"fcntl F_DUPFD", callOf(kOwnArch, SYS_fcntl, {3, F_DUPFD, 10}), SECCOMP_RET_ALLOW},
        {"fcntl F_DUPFD_CLOEXEC", callOf(kOwnArch, SYS_fcntl, {3, F_DUPFD_CLOEXEC, 10}), SECCOMP_RET_ALLOW},
        {"fcntl F_GETFD", callOf(kOwnArch, SYS_fcntl, {3, F_GETFD}), SECCOMP_RET_ALLOW},
        {"fcntl F_SETFD", callOf(kOwnArch, SYS_fcntl, {3, F_SETFD, FD_CLOEXEC}), SECCOMP_RET_ALLOW},
        {"fcntl F_GETFL", callOf(kOwnArch, SYS_fcntl, {3, F_GETFL}), SECCOMP_RET_ALLOW},
        // The seals are the owner of the memory's to add.
        {"fcntl F_ADD_SEALS", callOf(kOwnArch, SYS_fcntl, {3, F_ADD_SEALS, F_SEAL_WRITE}), kRefused},
        {"fcntl F_GET_SEALS", callOf(kOwnArch, SYS_fcntl, {3, F_GET_SEALS}), SECCOMP_RET_ALLOW},
        {"fcntl F_SETFL O_NONBLOCK", callOf(kOwnArch, SYS_fcntl, {3, F_SETFL, O_NONBLOCK}), SECCOMP_RET_ALLOW},
        {"fcntl F_SETFL O_ASYNC", callOf(kOwnArch, SYS_fcntl, {3, F_SETFL, O_ASYNC | O_NONBLOCK}), kRefused},
        {"fcntl F_SETOWN", callOf(kOwnArch, SYS_fcntl, {3, F_SETOWN, other}), kRefused},
        {"fcntl F_SETOWN_EX", callOf(kOwnArch, SYS_fcntl, {3, F_SETOWN_EX, low}), kRefused},
        {"fcntl F_SETSIG", callOf(kOwnArch, SYS_fcntl, {3, F_SETSIG, SIGKILL}), kRefused},
        {"fcntl F_SETLEASE", callOf(kOwnArch, SYS_fcntl, {3, F_SETLEASE, F_RDLCK}), kRefused},
        {"fcntl F_NOTIFY", callOf(kOwnArch, SYS_fcntl, {3, F_NOTIFY, DN_MODIFY}), kRefused},
        {"kill itself with SIGABRT", callOf(kOwnArch, SYS_kill, {self, SIGABRT}), SECCOMP_RET_ALLOW},
        {"kill another process", callOf(kOwnArch, SYS_kill, {other, SIGABRT}), kRefused, true},
        {"kill its process group", callOf(kOwnArch, SYS_kill, {0, SIGABRT}), kRefused, true},
        {"kill itself with SIGTERM", callOf(kOwnArch, SYS_kill, {self, SIGTERM}), kRefused, true},
        {"tgkill its own thread with SIGABRT", callOf(kOwnArch, SYS_tgkill, {self, self, SIGABRT}),
         SECCOMP_RET_ALLOW},
        {"tgkill another process's thread", callOf(kOwnArch, SYS_tgkill, {other, other, SIGABRT}), kRefused, true},
        {"tgkill its own thread with SIGKILL", callOf(kOwnArch, SYS_tgkill, {self, self, SIGKILL}), kRefused, true},
        {"prlimit64 reads its own limit", callOf(kOwnArch, SYS_prlimit64, {0, RLIMIT_AS, 0, low}),
         SECCOMP_RET_ALLOW},
        {"prlimit64 reads its own limit by its pid", callOf(kOwnArch, SYS_prlimit64, {self, RLIMIT_AS, 0, low}),
         SECCOMP_RET_ALLOW},
        {"prlimit64 reads another process's limit", callOf(kOwnArch, SYS_prlimit64, {other, RLIMIT_AS, 0, low}),
         kRefused},
        {"prlimit64 sets another process's limit", callOf(kOwnArch, SYS_prlimit64, {other, RLIMIT_AS, low, 0}),
         kRefused},
        {"prlimit64 sets its own limit", callOf(kOwnArch, SYS_prlimit64, {0, RLIMIT_AS, low, 0}), kRefused},
        {"prlimit64 sets its own limit from a high address", callOf(kOwnArch, SYS_prlimit64, {0, RLIMIT_AS, high, 0}),
         kRefused},
        {"sched_getaffinity of itself", callOf(kOwnArch, SYS_sched_getaffinity, {0, 128, low}), SECCOMP_RET_ALLOW},
        {"sched_getaffinity of itself by its pid", callOf(kOwnArch, SYS_sched_getaffinity, {self, 128, low}),
         SECCOMP_RET_ALLOW},
        {"sched_getaffinity of another process", callOf(kOwnArch, SYS_sched_getaffinity, {other, 128, low}),
         kRefused, true},
    };
    for (const auto& c : cases) {
        if (sanitized && c.releaseOnly) continue;
        const std::uint32_t action = run(code, c.call);
        EXPECT_EQ(action, c.expected) << c.what << ": " << actionName(action);
    }
}

} // namespace
} // namespace halvek::platform
