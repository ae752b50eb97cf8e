// The import workers' launcher, both its sides.
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerRun.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/ImportWorkerTrust.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvek {

namespace {
// Bumped whenever the messages below change: an editor and a launcher of
// other builds do not talk.
constexpr std::uint32_t kLauncherVersion = 1;
constexpr std::uint32_t kSaidReady = 1;
constexpr std::uint32_t kSaidEnded = 2;
constexpr char kAskForWorker = 'W';

// The longest an answer to a request may take: a fork of the launcher takes
// well under a millisecond, so a launcher that has not answered by then is
// stuck and no longer used.
constexpr int kAnswerWaitMs = 5'000;

struct LaunchAnswer {
    std::uint64_t serial = 0;
    std::int32_t pid = -1;
    std::int32_t error = 0;
};

struct LauncherNews {
    std::uint32_t what = 0;
    std::uint32_t version = kLauncherVersion;
    std::uint64_t serial = 0;
    std::int32_t waitStatus = 0;
    std::int32_t unused = 0;
    std::int64_t cpuMicroseconds = 0;
};

int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

// Sends `bytes` with descriptors beside them; false when it could not.
bool sendWith(int socket, const void* bytes, std::size_t size, const int* fds, std::size_t count) {
    iovec part{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)]{};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent == static_cast<ssize_t>(size);
    }
}

// Receives one message into `bytes`, and the descriptors that came with it
// (each closed on exec). The length received; 0 when the other end closed,
// -1 on an error.
ssize_t receiveWith(int socket, void* bytes, std::size_t size, std::vector<FileDescriptor>& fds, int flags = 0) {
    iovec part{bytes, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)]{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return got;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    // Descriptors cut off for want of room are lost with the message.
    if ((message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0) return -1;
    return got;
}
} // namespace

int spawnWorkerProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<int, int>>& descriptors, pid_t& pid) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : descriptors) posix_spawn_file_actions_adddup2(&actions, from, to);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

ImportWorkerLauncher::~ImportWorkerLauncher() { stop(); }

std::optional<std::string> ImportWorkerLauncher::start(const std::filesystem::path& program) {
    stop();
    if (std::string untrusted = importWorkerTrustProblem(program); !untrusted.empty()) return untrusted;
    int requestEnds[2] = {-1, -1};
    int newsEnds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requestEnds) != 0)
        return std::string("socketpair: ") + std::strerror(errno);
    FileDescriptor request(requestEnds[0]);
    const FileDescriptor requestRemote(requestEnds[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, newsEnds) != 0)
        return std::string("socketpair: ") + std::strerror(errno);
    FileDescriptor news(newsEnds[0]);
    const FileDescriptor newsRemote(newsEnds[1]);
    ::fcntl(news.get(), F_SETFL, ::fcntl(news.get(), F_GETFL) | O_NONBLOCK);

    pid_t pid = -1;
    const int spawned = spawnWorkerProgram(program.string(), {kImportLauncherFlag, std::to_string(::getpid())},
                                           {{requestRemote.get(), kImportLauncherRequestFd},
                                            {newsRemote.get(), kImportLauncherNewsFd}},
                                           pid);
    if (spawned != 0) return std::string(std::strerror(spawned));

    const std::lock_guard lock(requests_);
    ++generation_;
    request_ = std::move(request);
    news_ = std::move(news);
    process_ = FileDescriptor(openProcess(pid));
    pid_ = pid;
    ready_ = false;
    broken_ = false;
    program_ = program;
    return std::nullopt;
}

void ImportWorkerLauncher::stop() {
    const std::lock_guard lock(requests_);
    if (pid_ <= 0) return;
    // Closing its request socket ends the launcher; the kill makes sure.
    request_ = FileDescriptor();
    news_ = FileDescriptor();
    if (process_.valid()) ::syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0u);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    process_ = FileDescriptor();
    pid_ = -1;
    ready_ = false;
    broken_ = false;
    ++generation_;
}

std::uint64_t ImportWorkerLauncher::generation() const {
    const std::lock_guard lock(requests_);
    return generation_;
}

bool ImportWorkerLauncher::ready() const {
    const std::lock_guard lock(requests_);
    return pid_ > 0 && ready_ && !broken_;
}

bool ImportWorkerLauncher::takeNews(std::vector<LaunchedWorkerEnd>& ended) {
    if (!news_.valid()) return false;
    for (;;) {
        LauncherNews said;
        std::vector<FileDescriptor> fds;
        const ssize_t got = receiveWith(news_.get(), &said, sizeof said, fds, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) return false;
        if (got != static_cast<ssize_t>(sizeof said) || !fds.empty() || said.version != kLauncherVersion) return false;
        if (said.what == kSaidReady) {
            const std::lock_guard lock(requests_);
            ready_ = true;
        } else if (said.what == kSaidEnded && said.serial != 0) {
            ended.push_back(LaunchedWorkerEnd{said.serial, said.waitStatus,
                                              std::chrono::milliseconds(said.cpuMicroseconds / 1000)});
        } else {
            return false;
        }
    }
    const std::lock_guard lock(requests_);
    return !broken_;
}

std::optional<LaunchedWorker> ImportWorkerLauncher::launch(const std::filesystem::path& program, int job, int record,
                                                           int status) {
    const std::lock_guard lock(requests_);
    if (pid_ <= 0 || !ready_ || broken_ || program != program_) return std::nullopt;
    const std::array<int, 3> fds{job, record, status};
    const char ask = kAskForWorker;
    if (!sendWith(request_.get(), &ask, sizeof ask, fds.data(), fds.size())) {
        broken_ = true;
        return std::nullopt;
    }
    pollfd answered{request_.get(), POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&answered, 1, kAnswerWaitMs);
    } while (polled < 0 && errno == EINTR);
    LaunchAnswer answer;
    std::vector<FileDescriptor> process;
    const ssize_t got = polled == 1 ? receiveWith(request_.get(), &answer, sizeof answer, process) : -1;
    // A launcher that could not fork is still in step; one that answers out
    // of turn, or not at all, cannot be followed any more.
    if (got == static_cast<ssize_t>(sizeof answer) && answer.error != 0 && process.empty()) return std::nullopt;
    if (got != static_cast<ssize_t>(sizeof answer) || answer.error != 0 || process.size() != 1 || answer.pid <= 0 ||
        answer.serial == 0) {
        broken_ = true;
        return std::nullopt;
    }
    return LaunchedWorker{answer.serial, generation_, static_cast<pid_t>(answer.pid), std::move(process.front())};
}

namespace {
// The forked worker: its descriptors put where a worker started on its own has
// them, everything of the launcher's closed, then the job as any worker does.
[[noreturn]] void becomeWorker(pid_t launcher, const sigset_t& mask, std::vector<FileDescriptor>& given) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) ::_exit(EXIT_FAILURE);
    // Out of the way of the numbers they go to first.
    std::array<int, 3> moved{};
    for (std::size_t i = 0; i < moved.size(); ++i) {
        moved[i] = ::fcntl(given[i].get(), F_DUPFD, kImportWorkerStatusFd + 1);
        if (moved[i] < 0) ::_exit(EXIT_FAILURE);
    }
    const std::array<int, 3> places{kImportWorkerJobFd, kImportWorkerRecordFd, kImportWorkerStatusFd};
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (::dup2(moved[i], places[i]) < 0) ::_exit(EXIT_FAILURE);
    }
    ::close_range(kImportWorkerStatusFd + 1, ~0U, 0);
    for (FileDescriptor& fd : given) fd.release();
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    endImportWorker(runImportJob());
}

void say(const LauncherNews& news) {
    [[maybe_unused]] const bool sent = sendWith(kImportLauncherNewsFd, &news, sizeof news, nullptr, 0);
}
} // namespace

int runImportLauncher(pid_t parent) {
    // Ends with the editor, even when the editor itself is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) return EXIT_FAILURE;
    ::close_range(kImportLauncherNewsFd + 1, ~0U, 0);
    const pid_t self = ::getpid();

    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &childEnded, &before);
    const FileDescriptor reaped(::signalfd(-1, &childEnded, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!reaped.valid()) return EXIT_FAILURE;

    LauncherNews ready;
    ready.what = kSaidReady;
    say(ready);

    std::unordered_map<pid_t, std::uint64_t> serials;
    std::uint64_t nextSerial = 1;
    for (;;) {
        std::array<pollfd, 2> watched{pollfd{kImportLauncherRequestFd, POLLIN, 0}, pollfd{reaped.get(), POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return EXIT_FAILURE;
        }
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            while (::read(reaped.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            int waitStatus = 0;
            rusage usage{};
            for (pid_t pid; (pid = ::wait4(-1, &waitStatus, WNOHANG, &usage)) > 0;) {
                const auto found = serials.find(pid);
                if (found == serials.end()) continue;
                LauncherNews ended;
                ended.what = kSaidEnded;
                ended.serial = found->second;
                ended.waitStatus = waitStatus;
                ended.cpuMicroseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL +
                                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
                serials.erase(found);
                say(ended);
            }
        }
        if (watched[0].revents == 0) continue;
        char ask = 0;
        std::vector<FileDescriptor> given;
        const ssize_t got = receiveWith(kImportLauncherRequestFd, &ask, sizeof ask, given);
        if (got == 0) return EXIT_SUCCESS;  // the editor let go
        if (got < 0) {
            if (errno == EAGAIN) continue;
            return EXIT_FAILURE;
        }
        LaunchAnswer answer;
        if (got != 1 || ask != kAskForWorker || given.size() != 3) {
            answer.error = EINVAL;
            sendWith(kImportLauncherRequestFd, &answer, sizeof answer, nullptr, 0);
            continue;
        }
        const pid_t pid = ::fork();
        if (pid == 0) becomeWorker(self, before, given);
        if (pid < 0) {
            answer.error = errno;
            sendWith(kImportLauncherRequestFd, &answer, sizeof answer, nullptr, 0);
            continue;
        }
        // Opened before the worker can be reaped, so it names this worker.
        const FileDescriptor process(openProcess(pid));
        if (!process.valid()) {
            answer.error = errno == 0 ? ESRCH : errno;
            // Not reaped yet, so the pid is still this worker's.
            ::kill(pid, SIGKILL);
            sendWith(kImportLauncherRequestFd, &answer, sizeof answer, nullptr, 0);
            continue;
        }
        answer.serial = nextSerial++;
        answer.pid = pid;
        serials.emplace(pid, answer.serial);
        const int fd = process.get();
        sendWith(kImportLauncherRequestFd, &answer, sizeof answer, &fd, 1);
    }
}

} // namespace halvek
