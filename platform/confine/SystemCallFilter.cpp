// The seccomp part of a process's confinement: the system calls a parser
// needs are let through, and nothing else.
//
// Let through: reading and writing descriptors it holds, opening files by
// name for reading only (which Landlock then judges; a kernel without
// Landlock still lets no file be written or made), looking at files, memory (mmap, brk,
// mremap, madvise, ...), threads (clone with CLONE_THREAD, futex, ...), its
// own signals, clocks and sleeping, and a sealed shared-memory file handed
// back over a socket it already holds (memfd_create, ftruncate, fcntl seals,
// sendmsg, recvmsg). clone3 is answered ENOSYS, so the C library makes its
// threads with clone, whose flags the filter can see.
// Ending the process at once (SIGSYS): a socket, exec, ptrace, reading or
// writing another process's memory, and a new process (fork, or clone
// without CLONE_THREAD); a parser never makes these, so a worker that does
// is taken over. Every other call fails with EPERM.
#include "platform/confine/ProcessConfinement.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvek::platform {

namespace {
#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // no filter written for this architecture
#endif

// Calls let through whatever their arguments.
constexpr long kAllowed[] = {
    // Descriptors it holds, and files by name (Landlock judges the names).
    SYS_read, SYS_readv, SYS_pread64, SYS_preadv, SYS_write, SYS_writev, SYS_pwrite64, SYS_lseek, SYS_close,
    SYS_fstat, SYS_newfstatat, SYS_statx, SYS_readlinkat, SYS_getcwd, SYS_fcntl, SYS_ftruncate,
    SYS_faccessat, SYS_faccessat2,
#ifdef SYS_open
    SYS_stat, SYS_lstat, SYS_readlink, SYS_access,
#endif
    // Memory.
    SYS_mmap, SYS_munmap, SYS_mprotect, SYS_mremap, SYS_madvise, SYS_brk,
    // Threads, time and sleep.
    SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_sched_yield, SYS_sched_getaffinity, SYS_nanosleep,
    SYS_clock_nanosleep, SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrandom, SYS_exit,
    SYS_exit_group, SYS_restart_syscall,
    // Who it is.
    SYS_getpid, SYS_gettid, SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid,
    // Its own signals.
    SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack,
    // Sealed shared memory handed back over a socket it holds.
    SYS_memfd_create, SYS_sendmsg, SYS_recvmsg,
};

#if HALVEK_SANITIZED
// The sanitizers' runtimes of the checking builds, never of a release: a
// pipe to probe whether memory may be read, the terminal's mode of stderr,
// and the leak checker's tracer (a task cloned without CLONE_THREAD that
// stops the threads with ptrace and waits for them).
constexpr long kSanitizerAllowed[] = {
    SYS_pipe2, SYS_ioctl, SYS_prctl, SYS_getppid, SYS_wait4, SYS_ptrace, SYS_clone, SYS_getdents64, SYS_tgkill,
    SYS_kill, SYS_sched_getparam, SYS_getrusage, SYS_uname, SYS_sysinfo,
#ifdef SYS_getdents
    SYS_getdents, SYS_pipe, SYS_dup2,
#endif
};
#endif

// Calls only a process taken over makes: it is ended on the spot.
constexpr long kEnding[] = {
    SYS_socket, SYS_socketpair, SYS_execve, SYS_execveat, SYS_process_vm_readv, SYS_process_vm_writev,
#ifdef SYS_fork
    SYS_fork, SYS_vfork,
#endif
#if !HALVEK_SANITIZED
    SYS_ptrace,
#endif
};

// The low half of argument `index` (the kernel compares ints in it).
constexpr std::uint32_t argumentLow(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index +
                                      (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}
constexpr std::uint32_t argumentHigh(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index +
                                      (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 4 : 0));
}

class FilterProgram {
public:
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void answer(std::uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // Jumps over `skip` instructions unless the loaded word equals `value`.
    void unlessEqual(std::uint32_t value, std::uint8_t skip) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip));
    }
    // `action` when the call is `call`.
    void call(long call, std::uint32_t action) {
        unlessEqual(static_cast<std::uint32_t>(call), 1);
        answer(action);
    }
    // The call `call` let through only when argument `index` (all its 64
    // bits) is `value`; otherwise `otherwise`.
    void callWithArgument(long call, int index, std::uint32_t value, std::uint32_t otherwise) {
        unlessEqual(static_cast<std::uint32_t>(call), 6);
        load(argumentLow(index));
        unlessEqual(value, 3);
        load(argumentHigh(index));
        unlessEqual(0, 1);
        answer(SECCOMP_RET_ALLOW);
        answer(otherwise);
    }
    // The call `call` let through only when none of `flags` is set in
    // argument `index`; otherwise it fails with EPERM.
    void callWithoutFlags(long call, int index, std::uint32_t flags) {
        unlessEqual(static_cast<std::uint32_t>(call), 4);
        load(argumentLow(index));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flags, 1, 0));
        answer(SECCOMP_RET_ALLOW);
        answer(SECCOMP_RET_ERRNO | EPERM);
    }
    // clone let through only for a thread: a new process ends the caller.
    void cloneOfThreads() {
        unlessEqual(static_cast<std::uint32_t>(SYS_clone), 4);
        load(argumentLow(0));
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
        answer(SECCOMP_RET_ALLOW);
        answer(SECCOMP_RET_KILL_PROCESS);
    }
    std::vector<sock_filter>& code() { return code_; }

private:
    std::vector<sock_filter> code_;
};

std::vector<sock_filter> buildFilter() {
    FilterProgram filter;
    filter.load(offsetof(seccomp_data, arch));
    filter.unlessEqual(kArchitecture, 1);
    filter.code().push_back(BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0));
    filter.answer(SECCOMP_RET_KILL_PROCESS);
    filter.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // The x32 calls, the same numbers with a high bit set, are all refused.
    filter.code().push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    filter.answer(SECCOMP_RET_ERRNO | EPERM);
#endif
    for (const long call : kAllowed) filter.call(call, SECCOMP_RET_ALLOW);
#if HALVEK_SANITIZED
    for (const long call : kSanitizerAllowed) filter.call(call, SECCOMP_RET_ALLOW);
#endif
    // Its own process only: a signal, or reading its own limits.
    const auto self = static_cast<std::uint32_t>(::getpid());
    filter.callWithArgument(SYS_tgkill, 0, self, SECCOMP_RET_ERRNO | EPERM);
    filter.callWithArgument(SYS_kill, 0, self, SECCOMP_RET_ERRNO | EPERM);
    // prlimit64 with no new limit: reading a limit, never setting one.
    filter.callWithArgument(SYS_prlimit64, 2, 0, SECCOMP_RET_ERRNO | EPERM);
    // Files are opened by name for reading only.
    constexpr std::uint32_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    filter.callWithoutFlags(SYS_openat, 2, kWriting);
#ifdef SYS_open
    filter.callWithoutFlags(SYS_open, 1, kWriting);
#endif
    filter.cloneOfThreads();
    filter.call(SYS_clone3, SECCOMP_RET_ERRNO | ENOSYS);
    for (const long call : kEnding) filter.call(call, SECCOMP_RET_KILL_PROCESS);
    filter.answer(SECCOMP_RET_ERRNO | EPERM);
    return std::move(filter.code());
}
} // namespace

bool systemCallFilterBuilt() { return kArchitecture != 0; }

int restrictSystemCalls() {
    if (!systemCallFilterBuilt()) return ENOSYS;
    std::vector<sock_filter> code = buildFilter();
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    const long applied = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program);
    if (applied < 0) return errno;
    // A thread that could not take the filter: the process is not filtered whole.
    if (applied > 0) return EAGAIN;
    return 0;
}

} // namespace halvek::platform
