// A confined process reads what it was granted and nothing else: no other
// file or folder, no write or new file anywhere, no TCP port; a socket, a
// program, a trace or a new process ends it; threads and shared memory
// handed over a socket it holds still work, though it makes no memory file
// itself. Each case runs in a forked child that confines itself as a worker
// does.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/confine/ProcessConfinement.h"
#include "tests/support/TempDir.h"

namespace halvek::platform {
namespace {

namespace fs = std::filesystem;

// How a child's try ended.
enum class Outcome { Allowed, Refused, Ended, Other };

const char* said(Outcome outcome) {
    switch (outcome) {
    case Outcome::Allowed: return "allowed";
    case Outcome::Refused: return "refused";
    case Outcome::Ended: return "ended by SIGSYS";
    case Outcome::Other: return "ended otherwise:";
    }
    return "?";
}

constexpr int kNotConfined = 100;
constexpr int kOtherError = 101;

// Runs `confine` then `attempt` in a forked child: `attempt` answers 0 when
// the call went through, or its errno. The child makes no core file.
Outcome inChild(const std::function<bool()>& confine, const std::function<int()>& attempt, std::string& detail) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        if (!confine()) ::_exit(kNotConfined);
        const int error = attempt();
        ::_exit(error == 0 ? 0 : (error == EACCES || error == EPERM) ? error : kOtherError);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return Outcome::Ended;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::Allowed;
    if (WIFEXITED(status) && (WEXITSTATUS(status) == EACCES || WEXITSTATUS(status) == EPERM)) return Outcome::Refused;
    detail = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                               : "signal " + std::to_string(WTERMSIG(status));
    return Outcome::Other;
}

int opened(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    char byte = 0;
    const bool read = (flags & O_ACCMODE) != O_RDONLY || ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return read ? 0 : EIO;
}

class ProcessConfinementTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(dir / "model/scene.gltf", "{}");
        test::writeFile(dir / "model/buffers/mesh.bin", "bytes");
        test::writeFile(dir / "loose/only.obj", "v 0 0 0\n");
        test::writeFile(dir / "loose/beside.obj", "v 0 0 0\n");
        test::writeFile(dir / "home/.bashrc", "# the user's own\n");
        grant.files = {dir / "loose/only.obj"};
        grant.folders = {dir / "model"};
    }
    bool confineAll() const { return confineProcess(grant).error.empty(); }

    test::TempDir dir;
    ConfinementGrant grant;
    const ConfinementSupport support = probeConfinement();
};

TEST_F(ProcessConfinementTest, OnlyTheGrantedFilesAreRead) {
    if (support.landlockAbi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    const struct {
        const char* what;
        std::function<int()> attempt;
        Outcome expected;
        int abi = 1;  // the Landlock ABI that rules it
    } cases[] = {
        {"read the granted file", [&] { return opened(dir / "loose/only.obj", O_RDONLY); }, Outcome::Allowed},
        {"read beneath the granted folder", [&] { return opened(dir / "model/buffers/mesh.bin", O_RDONLY); },
         Outcome::Allowed},
        {"read a file beside the granted one", [&] { return opened(dir / "loose/beside.obj", O_RDONLY); },
         Outcome::Refused},
        {"read a file elsewhere", [&] { return opened(dir / "home/.bashrc", O_RDONLY); }, Outcome::Refused},
        {"read a system file", [&] { return opened("/etc/passwd", O_RDONLY); }, Outcome::Refused},
        {"list the granted folder",
         [&] {
             DIR* folder = ::opendir((dir / "model").c_str());
             if (folder == nullptr) return errno;
             ::closedir(folder);
             return 0;
         },
         Outcome::Refused},
        {"write the granted file", [&] { return opened(dir / "loose/only.obj", O_WRONLY); }, Outcome::Refused},
        {"empty a file beneath the granted folder",
         [&] { return opened(dir / "model/scene.gltf", O_RDONLY | O_TRUNC); }, Outcome::Refused, 3},
        {"create a file in the granted folder", [&] { return opened(dir / "model/new.txt", O_WRONLY | O_CREAT); },
         Outcome::Refused},
        {"create a file in the home folder", [&] { return opened(dir / "home/planted", O_WRONLY | O_CREAT); },
         Outcome::Refused},
        {"remove a granted file",
         [&] { return ::unlink((dir / "loose/only.obj").c_str()) == 0 ? 0 : errno; }, Outcome::Refused},
    };
    for (const auto& c : cases) {
        if (support.landlockAbi < c.abi) continue;
        std::string detail;
        const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
        EXPECT_EQ(outcome, c.expected) << c.what << ": " << said(outcome) << " " << detail;
    }
    EXPECT_EQ(test::readFile(dir / "home/.bashrc"), "# the user's own\n");
    EXPECT_EQ(test::readFile(dir / "model/scene.gltf"), "{}");
    EXPECT_FALSE(fs::exists(dir / "home/planted"));
    EXPECT_TRUE(fs::exists(dir / "loose/only.obj"));
}

TEST_F(ProcessConfinementTest, CallsOnlyAnIntruderMakesEndTheProcess) {
    if (!support.seccomp) GTEST_SKIP() << "this kernel has no seccomp filters";
    const pid_t parent = ::getpid();
    // The sanitizers' leak checker traces the process from a task of its own:
    // their builds let ptrace, clone and signals through.
#if HALVEK_SANITIZED
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const struct {
        const char* what;
        std::function<int()> attempt;
        Outcome expected;
        bool releaseOnly = false;
    } cases[] = {
        {"make a network socket", [] { return ::socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : errno; }, Outcome::Ended},
        {"make a socket pair",
         [] {
             int ends[2];
             return ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0 ? 0 : errno;
         },
         Outcome::Ended},
        {"start a program",
         [] {
             char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
             ::execve("/bin/true", argv, nullptr);
             return errno;
         },
         Outcome::Ended},
        {"trace itself", [] { return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno; },
         Outcome::Ended, true},
        {"start a process",
         [] {
             const pid_t pid = ::fork();
             if (pid == 0) ::_exit(0);
             return pid > 0 ? 0 : errno;
         },
         Outcome::Ended, true},
        {"signal another process", [parent] { return ::kill(parent, 0) == 0 ? 0 : errno; }, Outcome::Refused, true},
        {"read another process's limits",
         [parent] {
             rlimit old{};
             return ::prlimit(parent, RLIMIT_AS, nullptr, &old) == 0 ? 0 : errno;
         },
         Outcome::Refused},
        {"ask on which cores another process runs",
         [parent] {
             cpu_set_t cores;
             return ::sched_getaffinity(parent, sizeof cores, &cores) == 0 ? 0 : errno;
         },
         Outcome::Refused, true},
        {"raise a limit",
         [] {
             const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
             return ::setrlimit(RLIMIT_AS, &more) == 0 ? 0 : errno;
         },
         Outcome::Refused},
        // A worker ended by a signal others send did not send it itself.
        {"end itself with a signal others send", [] { return ::kill(::getpid(), SIGTERM) == 0 ? 0 : errno; },
         Outcome::Refused, true},
        {"kill its own thread",
         [] { return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGKILL) == 0 ? 0 : errno; }, Outcome::Refused,
         true},
        {"raise its own limit by its pid",
         [] {
             const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
             return ::prlimit(::getpid(), RLIMIT_AS, &more, nullptr) == 0 ? 0 : errno;
         },
         Outcome::Refused},
    };
    for (const auto& c : cases) {
        if (sanitized && c.releaseOnly) continue;
        std::string detail;
        const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
        EXPECT_EQ(outcome, c.expected) << c.what << ": " << said(outcome) << " " << detail;
    }
    // A failed check still aborts.
    std::string detail;
    EXPECT_EQ(inChild([&] { return confineAll(); }, [] { std::abort(); return 0; }, detail), Outcome::Other);
    EXPECT_EQ(detail, "signal " + std::to_string(SIGABRT));
}

// On a kernel with seccomp but no Landlock, the filter alone still keeps
// every file as it was: files are opened by name for reading only, and no
// name is made, removed or renamed.
TEST_F(ProcessConfinementTest, TheFilterAloneWritesNoFile) {
    if (!support.seccomp) GTEST_SKIP() << "this kernel has no seccomp filters";
    const fs::path home = dir / "home";
    const struct {
        const char* what;
        std::function<int()> attempt;
    } cases[] = {
        {"create a file", [&] { return opened(home / "planted", O_WRONLY | O_CREAT); }},
        {"write a file", [&] { return opened(home / ".bashrc", O_WRONLY); }},
        {"append to a file", [&] { return opened(home / ".bashrc", O_RDWR | O_APPEND); }},
        {"empty a file", [&] { return opened(home / ".bashrc", O_RDONLY | O_TRUNC); }},
        {"remove a file", [&] { return ::unlink((home / ".bashrc").c_str()) == 0 ? 0 : errno; }},
        {"rename a file",
         [&] { return ::rename((home / ".bashrc").c_str(), (home / "moved").c_str()) == 0 ? 0 : errno; }},
        {"make a folder", [&] { return ::mkdir((home / "made").c_str(), 0700) == 0 ? 0 : errno; }},
    };
    const auto filterOnly = [] { return forbidNewPrivileges() == 0 && restrictSystemCalls() == 0; };
    for (const auto& c : cases) {
        std::string detail;
        const Outcome outcome = inChild(filterOnly, c.attempt, detail);
        EXPECT_EQ(outcome, Outcome::Refused) << c.what << ": " << said(outcome) << " " << detail;
    }
    EXPECT_EQ(test::readFile(home / ".bashrc"), "# the user's own\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".bashrc"});
    // Reading by name still goes through.
    std::string detail;
    EXPECT_EQ(inChild(filterOnly, [&] { return opened(home / ".bashrc", O_RDONLY); }, detail), Outcome::Allowed)
        << detail;
}

// What a parser needs still works, with as much confinement as the kernel has.
TEST_F(ProcessConfinementTest, ParsersStillWork) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const struct {
        const char* what;
        std::function<int()> attempt;
    } cases[] = {
        {"threads",
         [] {
             int sum = 0;
             std::thread worker([&] { sum = 42; });
             worker.join();
             return sum == 42 ? 0 : EIO;
         }},
        {"memory",
         [] {
             void* bytes = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             if (bytes == MAP_FAILED) return errno;
             void* grown = ::mremap(bytes, 1 << 20, 4 << 20, MREMAP_MAYMOVE);
             if (grown == MAP_FAILED) return errno;
             ::madvise(grown, 4 << 20, MADV_DONTNEED);
             return ::munmap(grown, 4 << 20) == 0 ? 0 : errno;
         }},
        {"the descriptor commands a parser uses",
         [&] {
             const int fd = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
             const int copy = ::fcntl(fd, F_DUPFD, 10);
             const int closing = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
             const int flags = ::fcntl(fd, F_GETFD);
             const int status = ::fcntl(fd, F_GETFL);
             if (fd < 0 || copy < 0 || closing < 0 || flags < 0 || status < 0) return errno;
             if (::fcntl(copy, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0) return errno;
             ::close(copy);
             ::close(closing);
             ::close(fd);
             return 0;
         }},
        {"its own limits and cores",
         [] {
             rlimit limit{};
             cpu_set_t cores;
             if (::prlimit(0, RLIMIT_AS, nullptr, &limit) != 0 || ::prlimit(::getpid(), RLIMIT_AS, nullptr, &limit) != 0 ||
                 ::sched_getaffinity(0, sizeof cores, &cores) != 0 ||
                 ::sched_getaffinity(::getpid(), sizeof cores, &cores) != 0)
                 return errno;
             return 0;
         }},
        {"shared memory handed over a socket it holds, and an answer back",
         [&] {
             msghdr received{};
             char byte = 0;
             iovec part{&byte, 1};
             alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
             received.msg_iov = &part;
             received.msg_iovlen = 1;
             received.msg_control = control;
             received.msg_controllen = sizeof control;
             if (::recvmsg(ends[1], &received, MSG_CMSG_CLOEXEC) != 1 || CMSG_FIRSTHDR(&received) == nullptr)
                 return errno == 0 ? EIO : errno;
             int memory = -1;
             std::memcpy(&memory, CMSG_DATA(CMSG_FIRSTHDR(&received)), sizeof memory);
             void* pixels = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
             if (pixels == MAP_FAILED) return errno;
             std::memset(pixels, 0x7f, 4096);
             ::munmap(pixels, 4096);
             if (::fcntl(memory, F_GET_SEALS) != F_SEAL_GROW) return EIO;
             ::close(memory);
             byte = 'A';
             msghdr answer{};
             answer.msg_iov = &part;
             answer.msg_iovlen = 1;
             return ::sendmsg(ends[1], &answer, 0) == 1 ? 0 : errno;
         }},
    };
    // The memory is made and sized by its owner, sealed against growth,
    // before the confined process takes it.
    const int handed = ::memfd_create("pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(handed, 0);
    ASSERT_EQ(::ftruncate(handed, 4096), 0);
    ASSERT_EQ(::fcntl(handed, F_ADD_SEALS, F_SEAL_GROW), 0);
    {
        char byte = 'P';
        iovec part{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &handed, sizeof handed);
        ASSERT_EQ(::sendmsg(ends[0], &message, 0), 1);
    }
    for (const auto& c : cases) {
        std::string detail;
        const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
        EXPECT_EQ(outcome, Outcome::Allowed) << c.what << ": " << said(outcome) << " " << detail;
    }
    char answered = 0;
    EXPECT_EQ(::recv(ends[0], &answered, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(answered, 'A');
    std::vector<unsigned char> bytes(4096);
    ASSERT_EQ(::pread(handed, bytes.data(), bytes.size(), 0), 4096);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0x7f; }));
    ::close(ends[0]);
    ::close(ends[1]);
    // It makes no memory of its own that its address space does not count,
    // and adds no seal to what it was handed.
    if (support.seccomp) {
        const struct {
            const char* what;
            std::function<int()> attempt;
        } refused[] = {
            {"a memory file", [] { const int memory = ::memfd_create("held", MFD_CLOEXEC); return memory >= 0 ? 0 : errno; }},
            {"a seal", [&] { return ::fcntl(handed, F_ADD_SEALS, F_SEAL_SHRINK) == 0 ? 0 : errno; }},
        };
        for (const auto& c : refused) {
            std::string detail;
            const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
            EXPECT_EQ(outcome, Outcome::Refused) << c.what << ": " << said(outcome) << " " << detail;
        }
    }
    ::close(handed);
}

// Where Landlock rules the network, no TCP port can be bound or connected to,
// even from a socket the process made before.
TEST_F(ProcessConfinementTest, NoTcpPortIsReached) {
    if (support.landlockAbi < kLandlockNetworkAbi) GTEST_SKIP() << "this kernel's Landlock has no network rules";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    ASSERT_GE(server, 0);

    // The file-system and network rules alone: the filter would end the
    // process at the first network call.
    const auto landlockOnly = [&] { return forbidNewPrivileges() == 0 && restrictFileSystem(grant, support.landlockAbi) == 0; };
    const struct {
        const char* what;
        std::function<int()> attempt;
    } cases[] = {
        {"connect", [&] { return ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno; }},
        {"bind",
         [&] {
             sockaddr_in any{};
             any.sin_family = AF_INET;
             any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             return ::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 ? 0 : errno;
         }},
    };
    for (const auto& c : cases) {
        std::string detail;
        const Outcome outcome = inChild(landlockOnly, c.attempt, detail);
        EXPECT_EQ(outcome, Outcome::Refused) << c.what << ": " << said(outcome) << " " << detail;
    }
    // Unconfined, the same connect goes through: the listener was reachable.
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(client);
    ::close(server);
    ::close(listener);
}

// A process of the user that a confined one must not reach: it waits until
// it is ended. How it ended tells who ended it: SIGTERM is the test's own.
class Bystander {
public:
    Bystander() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~Bystander() { endedBy(); }
    pid_t pid() const { return pid_; }
    // The signal it ended by, once the test ends it with SIGTERM.
    int endedBy() {
        if (pid_ <= 0) return signal_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return signal_;
    }

private:
    pid_t pid_ = -1;
    int signal_ = 0;
};

// A worker that a hostile file took over asks the kernel to signal a process
// of its choosing whenever its descriptor is read or written (an owner, a
// signal, O_ASYNC): under every Landlock level the kernel may have, older
// kernels' played by holding Landlock to that ABI, the filter refuses each
// step and the bystander lives. Unconfined, the same steps kill it.
TEST_F(ProcessConfinementTest, NoProcessIsSignalledThroughADescriptor) {
    if (!support.seccomp) GTEST_SKIP() << "this kernel has no seccomp filters";
    struct Level {
        std::string what;
        bool confined;
        int landlockAbi;
    };
    std::vector<Level> levels{{"unconfined", false, 0}, {"without Landlock", true, 0}};
    for (const int abi : {2, 5}) {
        if (abi < support.landlockAbi) levels.push_back({"Landlock ABI " + std::to_string(abi), true, abi});
    }
    if (support.landlockAbi > 0)
        levels.push_back({"Landlock ABI " + std::to_string(support.landlockAbi), true, support.landlockAbi});
    for (const Level& level : levels) {
        Bystander bystander;
        int ends[2] = {-1, -1};
        int said[2] = {-1, -1};
        int hold[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        const pid_t worker = ::fork();
        if (worker == 0) {
            for (const int fd : {ends[0], said[0], hold[1]}) ::close(fd);
            if (level.confined && !confineProcess(grant, {level.landlockAbi}).error.empty()) ::_exit(kNotConfined);
            const auto step = [](int result) { return result == 0 ? 0 : errno; };
            f_owner_ex owner{F_OWNER_PID, bystander.pid()};
            const std::array<int, 4> errors{
                step(::fcntl(ends[1], F_SETOWN, bystander.pid())),
                step(::fcntl(ends[1], F_SETOWN_EX, &owner)),
                step(::fcntl(ends[1], F_SETSIG, SIGKILL)),
                step(::fcntl(ends[1], F_SETFL, O_ASYNC | O_NONBLOCK)),
            };
            [[maybe_unused]] const ssize_t wrote = ::write(said[1], errors.data(), sizeof errors);
            char byte = 0;
            [[maybe_unused]] const ssize_t waited = ::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(hold[0]);
        std::array<int, 4> errors{};
        const ssize_t got = ::read(said[0], errors.data(), sizeof errors);
        // Each write makes the worker's end readable: the kernel signals its
        // owner then and there.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(::write(ends[0], "x", 1), 1);
        ::close(hold[1]);
        int status = 0;
        while (::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_EQ(got, static_cast<ssize_t>(sizeof errors)) << level.what << ": the worker said nothing";
        const int ended = bystander.endedBy();
        if (!level.confined) {
            EXPECT_EQ(ended, SIGKILL) << "the unconfined worker should reach the bystander";
        } else {
            EXPECT_EQ(ended, SIGTERM) << level.what << ": the bystander was ended by signal " << ended;
            EXPECT_EQ(errors, (std::array<int, 4>{EPERM, EPERM, EPERM, EPERM})) << level.what;
        }
        for (const int fd : {ends[0], ends[1], said[0]}) ::close(fd);
    }
}

// The one signal a confined process may send, SIGABRT, it may send only to
// itself: by the filter alone too, as on a kernel whose Landlock does not
// scope signals.
TEST_F(ProcessConfinementTest, ItsOneSignalReachesNoOtherProcess) {
    if (!support.seccomp) GTEST_SKIP() << "this kernel has no seccomp filters";
#if HALVEK_SANITIZED
    GTEST_SKIP() << "the sanitizers' builds let signals through";
#endif
    Bystander bystander;
    const pid_t other = bystander.pid();
    const struct {
        const char* what;
        std::function<int()> attempt;
    } cases[] = {
        {"kill", [other] { return ::kill(other, SIGABRT) == 0 ? 0 : errno; }},
        {"tgkill", [other] { return ::syscall(SYS_tgkill, other, other, SIGABRT) == 0 ? 0 : errno; }},
    };
    for (const int abi : {0, support.landlockAbi}) {
        for (const auto& c : cases) {
            std::string detail;
            const Outcome outcome =
                inChild([&] { return confineProcess(grant, {abi}).error.empty(); }, c.attempt, detail);
            EXPECT_EQ(outcome, Outcome::Refused) << c.what << " under Landlock ABI " << abi << ": " << said(outcome)
                                                 << " " << detail;
        }
    }
    EXPECT_EQ(bystander.endedBy(), SIGTERM);
}

// A call through the 32-bit gate of an x86-64 kernel has other numbers (its
// 20 is getpid, the 64-bit 20 is writev): the filter ends the process there
// rather than judge it by the wrong table.
TEST_F(ProcessConfinementTest, TheOtherArchitecturesGateEndsTheProcess) {
#if defined(__x86_64__) && !HALVEK_SANITIZED
    if (!support.seccomp) GTEST_SKIP() << "this kernel has no seccomp filters";
    const auto gateGetpid = [] {
        long result = 20;
        asm volatile("int $0x80" : "+a"(result) : : "memory");
        return result;
    };
    // Where the kernel has no 32-bit gate, there is nothing to end.
    std::string detail;
    if (inChild([] { return true; }, [&] { return gateGetpid() == ::getpid() ? 0 : EIO; }, detail) !=
        Outcome::Allowed)
        GTEST_SKIP() << "this kernel has no 32-bit gate: " << detail;
    const Outcome outcome =
        inChild([&] { return confineAll(); }, [&] { return gateGetpid() == ::getpid() ? 0 : EIO; }, detail);
    EXPECT_EQ(outcome, Outcome::Ended) << said(outcome) << " " << detail;
#else
    GTEST_SKIP() << "written for x86-64 release builds";
#endif
}

// Each Landlock ABI's rules, the filter left off: what a level rules is
// refused from that level on, and left alone below it, so that a right added
// at the wrong level, or dropped, shows.
TEST_F(ProcessConfinementTest, EachLandlockLevelRulesWhatItKnows) {
    if (support.landlockAbi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    grant.files.push_back("/dev/null");
    // A program it may read, and the libraries it loads, which it may still
    // not run.
    const fs::path tool = dir / "loose/tool";
    fs::copy_file("/bin/true", tool);
    fs::permissions(tool, fs::perms::owner_all);
    grant.files.push_back(tool);
    for (const char* libraries : {"/lib", "/lib64", "/usr/lib", "/usr/lib64"}) grant.folders.push_back(libraries);
    Bystander bystander;
    const std::string abstractName = "halvek-confine-test-" + std::to_string(::getpid());
    const auto abstractAddress = [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
        return std::make_pair(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size()));
    };
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    {
        const auto [address, length] = abstractAddress();
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(listener, 16), 0);
    }
    sockaddr_in tcp{};
    tcp.sin_family = AF_INET;
    tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int tcpListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t tcpLength = sizeof tcp;
    ASSERT_EQ(::bind(tcpListener, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp), 0);
    ASSERT_EQ(::listen(tcpListener, 16), 0);
    ASSERT_EQ(::getsockname(tcpListener, reinterpret_cast<sockaddr*>(&tcp), &tcpLength), 0);

    const fs::path scratch = dir / "model/scratch.bin";
    const struct {
        const char* what;
        int abi;  // the first level that rules it
        std::function<int()> attempt;
    } cases[] = {
        {"write a granted file", 1, [&] { return opened(dir / "loose/only.obj", O_WRONLY); }},
        {"start a program", 1,
         [] {
             char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
             ::execve("/bin/true", argv, nullptr);
             return errno;
         }},
        {"start a granted program", 1,
         [&] {
             char* const argv[] = {const_cast<char*>(tool.c_str()), nullptr};
             ::execve(tool.c_str(), argv, nullptr);
             return errno;
         }},
        {"empty a granted file", kLandlockTruncateAbi,
         [&] { return ::truncate(scratch.c_str(), 0) == 0 ? 0 : errno; }},
        {"connect to a TCP port", kLandlockNetworkAbi,
         [&] {
             const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             return ::connect(client, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp) == 0 ? 0 : errno;
         }},
        {"ask a granted device what it is", kLandlockDeviceIoctlAbi,
         [] {
             const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             if (fd < 0) return errno;
             char mode[256] = {};
             // Reaching the device, which is no terminal, is what is let through.
             return ::ioctl(fd, TCGETS, mode) == 0 || errno == ENOTTY ? 0 : errno;
         }},
        {"signal a process outside", kLandlockScopeAbi,
         [&] { return ::kill(bystander.pid(), 0) == 0 ? 0 : errno; }},
        {"connect to an abstract socket outside", kLandlockScopeAbi,
         [&] {
             const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             const auto [address, length] = abstractAddress();
             return ::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
         }},
    };
    for (int abi = 1; abi <= support.landlockAbi; ++abi) {
        const auto landlockOnly = [&] { return forbidNewPrivileges() == 0 && restrictFileSystem(grant, abi) == 0; };
        for (const auto& c : cases) {
            test::writeFile(scratch, "scratch");
            std::string detail;
            const Outcome outcome = inChild(landlockOnly, c.attempt, detail);
            const Outcome expected = abi >= c.abi ? Outcome::Refused : Outcome::Allowed;
            EXPECT_EQ(outcome, expected) << c.what << " under ABI " << abi << ": " << said(outcome) << " " << detail;
        }
    }
    EXPECT_EQ(bystander.endedBy(), SIGTERM);
    ::close(listener);
    ::close(tcpListener);
}

} // namespace
} // namespace halvek::platform
