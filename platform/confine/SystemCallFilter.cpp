// The seccomp part of a process's confinement: the system calls a parser
// needs are let through, and nothing else.
//
// Let through: reading and writing descriptors it holds, opening files by
// name for reading only (which Landlock then judges; a kernel without
// Landlock still lets no file be written or made), looking at files, memory (mmap, brk,
// mremap, madvise, ...), threads (clone with CLONE_THREAD, futex, ...), its
// own signals, clocks and sleeping, and shared-memory files it is handed
// over a socket it already holds (sendmsg, recvmsg; mapped, and their seals
// read). It makes no memory file (memfd_create fails): all memory
// it holds beyond its address space is made and sized by whoever handed it
// over. clone3 is answered ENOSYS, so the C library makes its
// threads with clone, whose flags the filter can see.
// Ending the process at once (SIGSYS): a socket, exec, ptrace, reading or
// writing another process's memory, and a new process (fork, or clone
// without CLONE_THREAD); a parser never makes these, so a worker that does
// is taken over. Every other call fails with EPERM.
//
// Some calls are let through only with some arguments, since with others
// they reach beyond the process: fcntl with the descriptor-flag, duplicating
// and seal-reading commands alone, and F_SETFL never with O_ASYNC (an owner and a
// signal of its choosing would have the kernel signal any process of the
// user); kill and tgkill only naming the process itself, with SIGABRT;
// prlimit64 and sched_getaffinity only naming the process itself, prlimit64
// only reading. The filter also checks that a call
// comes through this architecture's own gate: on x86-64 the 32-bit gate has
// other numbers (its 11 is execve), and a call through it ends the process;
// an x32 call is refused.
#include "platform/confine/ProcessConfinement.h"
#include "platform/confine/SystemCallFilter.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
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
    SYS_fstat, SYS_newfstatat, SYS_statx, SYS_readlinkat, SYS_getcwd, SYS_ftruncate,
    SYS_faccessat, SYS_faccessat2,
#ifdef SYS_open
    SYS_stat, SYS_lstat, SYS_readlink, SYS_access,
#endif
    // Memory.
    SYS_mmap, SYS_munmap, SYS_mprotect, SYS_mremap, SYS_madvise, SYS_brk,
    // Threads, time and sleep.
    SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_sched_yield, SYS_nanosleep,
    SYS_clock_nanosleep, SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_getrandom, SYS_exit,
    SYS_exit_group, SYS_restart_syscall,
    // Who it is.
    SYS_getpid, SYS_gettid, SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid,
    // Its own signals.
    SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack,
    // Shared memory handed over a socket it holds, and its answer.
    SYS_sendmsg, SYS_recvmsg,
};

#if HALVEK_SANITIZED
// The sanitizers' runtimes of the checking builds, never of a release: a
// pipe to probe whether memory may be read, the terminal's mode of stderr,
// and the leak checker's tracer (a task cloned without CLONE_THREAD that
// stops the threads with ptrace and waits for them).
constexpr long kSanitizerAllowed[] = {
    SYS_pipe2, SYS_prctl, SYS_getppid, SYS_wait4, SYS_ptrace, SYS_clone, SYS_getdents64, SYS_tgkill,
    SYS_kill, SYS_sched_getparam, SYS_getrusage, SYS_uname, SYS_sysinfo,
    // The runtime asks each thread's cores by its thread id.
    SYS_sched_getaffinity,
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

    // A rule on one call's arguments: the call is let through when every
    // requirement holds (or an allowIf matched first), otherwise it fails
    // with EPERM. Other calls pass over the rule.
    class Rule {
    public:
        void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
        // Let through at once when the loaded word is `value`.
        void allowIf(std::uint32_t value) { jump(BPF_JEQ, value, kAllow, kNext); }
        // Refused unless the loaded word is `value`.
        void require(std::uint32_t value) { jump(BPF_JEQ, value, kNext, kDeny); }
        // Refused unless the loaded word is `first` or `second`.
        void requireEither(std::uint32_t first, std::uint32_t second) {
            code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, first, 1, 0));
            require(second);
        }
        // Refused when any of `flags` is set in the loaded word.
        void requireClear(std::uint32_t flags) { jump(BPF_JSET, flags, kDeny, kNext); }

    private:
        friend class FilterProgram;
        enum Target : std::uint8_t { kNext, kAllow, kDeny };
        struct Pending {
            std::size_t at;
            Target whenTrue;
            Target whenFalse;
        };
        void jump(std::uint16_t test, std::uint32_t value, Target whenTrue, Target whenFalse) {
            pending_.push_back(Pending{code_.size(), whenTrue, whenFalse});
            code_.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
        }
        std::vector<sock_filter> code_;
        std::vector<Pending> pending_;
    };
    void rule(long call, Rule rule) {
        // The rule's code, then its two answers: let through, refused.
        const std::size_t allowAt = rule.code_.size();
        const std::size_t denyAt = allowAt + 1;
        for (const Rule::Pending& jump : rule.pending_) {
            const auto to = [&](Rule::Target target) {
                const std::size_t where = target == Rule::kAllow ? allowAt : target == Rule::kDeny ? denyAt : jump.at + 1;
                return static_cast<std::uint8_t>(where - jump.at - 1);
            };
            rule.code_[jump.at].jt = to(jump.whenTrue);
            rule.code_[jump.at].jf = to(jump.whenFalse);
        }
        unlessEqual(static_cast<std::uint32_t>(call), static_cast<std::uint8_t>(rule.code_.size() + 2));
        code_.insert(code_.end(), rule.code_.begin(), rule.code_.end());
        answer(SECCOMP_RET_ALLOW);
        answer(SECCOMP_RET_ERRNO | EPERM);
    }

private:
    std::vector<sock_filter> code_;
};

// The fcntl commands a parser and its answer use: duplicating, the
// descriptor and status flags, and reading the seals of the memory it is
// handed (which it may not add to: the seals are its owner's).
constexpr std::uint32_t kFcntlCommands[] = {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_GET_SEALS};
} // namespace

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
    // Its own process only: SIGABRT (abort() on a failed check; no other
    // signal, so that a worker ended by one did not end itself), its limits
    // (read, never set), the cores it may run on. A pid and a signal are
    // ints to the kernel: the low half is all it reads.
    const auto self = static_cast<std::uint32_t>(::getpid());
    // kill(pid, signal) and tgkill(pid, tid, signal).
    const auto abortOnly = [&](long call, int signalIndex) {
        FilterProgram::Rule rule;
        rule.load(argumentLow(0));
        rule.require(self);
        rule.load(argumentLow(signalIndex));
        rule.require(SIGABRT);
        filter.rule(call, std::move(rule));
    };
    abortOnly(SYS_tgkill, 2);
    abortOnly(SYS_kill, 1);
    FilterProgram::Rule limits;
    limits.load(argumentLow(0));
    limits.requireEither(0, self);
    limits.load(argumentLow(2));
    limits.require(0);
    limits.load(argumentHigh(2));
    limits.require(0);
    filter.rule(SYS_prlimit64, std::move(limits));
    FilterProgram::Rule cores;
    cores.load(argumentLow(0));
    cores.requireEither(0, self);
    filter.rule(SYS_sched_getaffinity, std::move(cores));
    // fcntl: no owner, signal, lease or notice, and no O_ASYNC; the kernel
    // reads the command as an unsigned int.
    FilterProgram::Rule descriptors;
    descriptors.load(argumentLow(1));
    for (const std::uint32_t command : kFcntlCommands) descriptors.allowIf(command);
    descriptors.require(F_SETFL);
    descriptors.load(argumentLow(2));
    descriptors.requireClear(O_ASYNC);
    filter.rule(SYS_fcntl, std::move(descriptors));
#if HALVEK_SANITIZED
    // The sanitizers ask whether stderr is a terminal, and nothing else.
    FilterProgram::Rule terminal;
    terminal.load(argumentLow(1));
    terminal.require(TCGETS);
    filter.rule(SYS_ioctl, std::move(terminal));
#endif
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
