// The import workers' launcher, both its sides.
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerRun.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/ImportWorkerTrust.h"
#include "platform/files/PassedDescriptors.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <algorithm>

#include <dirent.h>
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
    takePassedDescriptors(message, fds);
    // Descriptors cut off for want of room are lost with the message.
    if ((message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0) return -1;
    return got;
}
} // namespace

std::vector<std::string> importWorkerEnvironment() {
    // Tools a stand-in worker script may call are found on the system's own
    // path, never the user's.
    std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin"};
#if HALVEK_SANITIZED
    // The checking builds' runtimes read their options here.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name); value != nullptr) environment.push_back(std::string(name) + "=" + value);
    }
#endif
    return environment;
}

int spawnWorkerProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<int, int>>& descriptors, int diagnostics, pid_t& pid) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = importWorkerEnvironment();
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int highest = STDERR_FILENO;
    for (const auto& [from, to] : descriptors) {
        posix_spawn_file_actions_adddup2(&actions, from, to);
        highest = std::max(highest, to);
    }
    // Standard output and error go to the editor's diagnostics pipe, or
    // nowhere: never the editor's own terminal or log.
    if (diagnostics >= 0) {
        posix_spawn_file_actions_adddup2(&actions, diagnostics, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, diagnostics, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Nothing else the editor holds reaches the program, close-on-exec or not.
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A process group of its own, which whatever it starts is in too: the
    // group is ended with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

ImportWorkerLauncher::~ImportWorkerLauncher() { stop(); }

std::optional<std::string> ImportWorkerLauncher::start(const std::filesystem::path& program, int diagnostics) {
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
                                           diagnostics, pid);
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
    // Closing its request socket ends the launcher, once it has ended its
    // workers and whatever they started; the kill makes sure of one that
    // does not end in time.
    request_ = FileDescriptor();
    news_ = FileDescriptor();
    if (process_.valid()) {
        pollfd ended{process_.get(), POLLIN, 0};
        while (::poll(&ended, 1, kAnswerWaitMs) < 0 && errno == EINTR) {
        }
        ::syscall(SYS_pidfd_send_signal, process_.get(), SIGKILL, nullptr, 0u);
    }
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
[[noreturn]] void becomeWorker(pid_t launcher, const sigset_t& mask, std::vector<FileDescriptor>& given,
                               ImportJobRun job) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) ::_exit(EXIT_FAILURE);
    // Its own process group (the launcher sets it too, whichever runs first).
    ::setpgid(0, 0);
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
    endImportWorker(job());
}

void say(const LauncherNews& news) {
    [[maybe_unused]] const bool sent = sendWith(kImportLauncherNewsFd, &news, sizeof news, nullptr, 0);
}

// The launcher's children now, running or ended: its workers and, the
// launcher being their subreaper, whatever a worker started that outlived its
// parent. Found by the parent /proc gives each process, which every kernel
// has; nothing when /proc cannot be read.
std::optional<std::vector<pid_t>> launcherChildren(pid_t self) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return std::nullopt;
    std::vector<pid_t> children;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        const std::string file = std::string(entry->d_name) + "/stat";
        const int fd = ::openat(::dirfd(processes), file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // ended meanwhile
        // "pid (name) state parent ...": the name, at most 16 bytes, may
        // hold anything, so it ends at the last ')'; the fields after it
        // hold none.
        char text[256];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) continue;
        text[got] = '\0';
        const char* name = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (name != nullptr && std::sscanf(name + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(processes);
    return children;
}

// The launcher's children from the kernel's own list of them, which reads
// in microseconds where /proc takes a millisecond or more; nothing on a
// kernel that keeps no such list.
std::optional<std::vector<pid_t>> listedChildren() {
    const std::string file = "/proc/self/task/" + std::to_string(::gettid()) + "/children";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char bytes[4096];
    for (ssize_t got; (got = ::read(fd, bytes, sizeof bytes)) > 0;) text.append(bytes, static_cast<std::size_t>(got));
    ::close(fd);
    std::vector<pid_t> children;
    for (const char* at = text.c_str(); *at != '\0';) {
        char* end = nullptr;
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        children.push_back(static_cast<pid_t>(pid));
        at = end;
    }
    return children;
}

// Kills what a worker left behind while the launcher runs on: a child of the
// launcher that is no worker of its was started by one. Found the quick way
// where the kernel allows, since workers end one after another; when the
// launcher goes, endEverything() misses none whatever the kernel.
void endStrays(pid_t self, const std::unordered_map<pid_t, std::uint64_t>& workers) {
    std::optional<std::vector<pid_t>> children = listedChildren();
    if (!children) children = launcherChildren(self);
    if (!children) return;
    for (const pid_t child : *children)
        if (!workers.contains(child)) ::kill(child, SIGKILL);
}

// Ends every worker, its process group and whatever else it started, in
// whatever group or session, and reaps them all: the launcher is going. A
// child killed hands its own children to the launcher, their subreaper, so
// the children are listed again after each one reaped, until none is left.
// A pid listed stays the launcher's child until the launcher reaps it.
void endEverything(pid_t self, const std::unordered_map<pid_t, std::uint64_t>& workers) {
    // Not reaped yet, so each group still has its worker's number.
    for (const auto& [pid, serial] : workers) ::kill(-pid, SIGKILL);
    for (;;) {
        const std::optional<std::vector<pid_t>> children = launcherChildren(self);
        if (children) {
            for (const pid_t child : *children) ::kill(child, SIGKILL);
        }
        // Every child listed was killed, so a blocking wait ends. A child
        // that came after the list (its parent ended meanwhile) is listed
        // next time; without /proc, the wait is all there is.
        const int flags = children && children->empty() ? WNOHANG : 0;
        pid_t ended = -1;
        do {
            ended = ::waitpid(-1, nullptr, flags);
        } while (ended < 0 && errno == EINTR);
        if (ended < 0) return;  // no child left
        // Every other that has ended too, before /proc is read again.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

int runLauncherLoop(pid_t self, const sigset_t& before, int reaped, std::unordered_map<pid_t, std::uint64_t>& serials,
                    ImportJobRun job);
} // namespace

int runImportLauncher(pid_t parent, ImportJobRun job) {
    // Told when the editor is gone, however it ended: the launcher then ends
    // its workers and all they started before it goes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &handled, &before);
    if (::getppid() != parent) return EXIT_FAILURE;
    ::close_range(kImportLauncherNewsFd + 1, ~0U, 0);
    // What a worker starts and leaves behind comes to the launcher.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = ::getpid();
    const FileDescriptor reaped(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!reaped.valid()) return EXIT_FAILURE;
    std::unordered_map<pid_t, std::uint64_t> serials;
    const int code = runLauncherLoop(self, before, reaped.get(), serials, job);
    endEverything(self, serials);
    return code;
}

namespace {
// Forks a worker for each request until the editor lets go or is gone.
int runLauncherLoop(pid_t self, const sigset_t& before, int reaped, std::unordered_map<pid_t, std::uint64_t>& serials,
                    ImportJobRun job) {

    LauncherNews ready;
    ready.what = kSaidReady;
    say(ready);

    std::uint64_t nextSerial = 1;
    for (;;) {
        std::array<pollfd, 2> watched{pollfd{kImportLauncherRequestFd, POLLIN, 0}, pollfd{reaped, POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return EXIT_FAILURE;
        }
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            bool told = false;
            while (::read(reaped, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                told = told || info.ssi_signo == SIGTERM;
            if (told) return EXIT_SUCCESS;  // the editor is gone
            int waitStatus = 0;
            rusage usage{};
            for (;;) {
                // Looked at before it is reaped: a worker's process group is
                // ended while its number still names it.
                siginfo_t gone{};
                if (::waitid(P_ALL, 0, &gone, WEXITED | WNOHANG | WNOWAIT) != 0 || gone.si_pid <= 0) break;
                const pid_t pid = gone.si_pid;
                const auto found = serials.find(pid);
                if (found != serials.end()) ::kill(-pid, SIGKILL);
                if (::wait4(pid, &waitStatus, WNOHANG, &usage) != pid) break;
                // A stray that ended handed its own children to the launcher.
                if (found == serials.end()) {
                    endStrays(self, serials);
                    continue;
                }
                LauncherNews ended;
                ended.what = kSaidEnded;
                ended.serial = found->second;
                ended.waitStatus = waitStatus;
                ended.cpuMicroseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL +
                                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
                serials.erase(found);
                say(ended);
                endStrays(self, serials);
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
        if (pid == 0) becomeWorker(self, before, given, job);
        if (pid > 0) ::setpgid(pid, pid);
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
} // namespace

} // namespace halvek
