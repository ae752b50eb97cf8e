// A confined process reads what it was granted and nothing else: no other
// file or folder, no write or new file anywhere, no TCP port; a socket, a
// program, a trace or a new process ends it; threads and sealed shared memory
// handed back over a socket it holds still work. Each case runs in a forked
// child that confines itself as a worker does.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
        {"raise a limit",
         [] {
             const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
             return ::setrlimit(RLIMIT_AS, &more) == 0 ? 0 : errno;
         },
         Outcome::Refused},
    };
    for (const auto& c : cases) {
        if (sanitized && c.releaseOnly) continue;
        std::string detail;
        const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
        EXPECT_EQ(outcome, c.expected) << c.what << ": " << said(outcome) << " " << detail;
    }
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
        {"sealed shared memory handed over a socket it holds",
         [&] {
             const int memory = ::memfd_create("pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
             if (memory < 0 || ::ftruncate(memory, 4096) != 0) return errno;
             void* pixels = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
             if (pixels == MAP_FAILED) return errno;
             std::memset(pixels, 0x7f, 4096);
             ::munmap(pixels, 4096);
             if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
                 return errno;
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
             std::memcpy(CMSG_DATA(header), &memory, sizeof memory);
             if (::sendmsg(ends[0], &message, 0) != 1) return errno;
             ::close(memory);
             msghdr received{};
             received.msg_iov = &part;
             received.msg_iovlen = 1;
             received.msg_control = control;
             received.msg_controllen = sizeof control;
             if (::recvmsg(ends[1], &received, MSG_CMSG_CLOEXEC) != 1) return errno;
             int got = -1;
             std::memcpy(&got, CMSG_DATA(CMSG_FIRSTHDR(&received)), sizeof got);
             const int seals = ::fcntl(got, F_GET_SEALS);
             return (seals & F_SEAL_WRITE) != 0 ? 0 : EIO;
         }},
    };
    for (const auto& c : cases) {
        std::string detail;
        const Outcome outcome = inChild([&] { return confineAll(); }, c.attempt, detail);
        EXPECT_EQ(outcome, Outcome::Allowed) << c.what << ": " << said(outcome) << " " << detail;
    }
    ::close(ends[0]);
    ::close(ends[1]);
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

} // namespace
} // namespace halvek::platform
