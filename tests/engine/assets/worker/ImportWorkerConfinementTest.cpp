// An import worker is confined to its job before it reads the model: it may
// read the model (and the files a .gltf names, or a GLB's folder) and nothing else, whether it was
// started as a program or forked by the launcher.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/assets/worker/ImportWorkerConfinement.h"
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/ImportWorkerRun.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A line of /proc/<pid>/status ("NoNewPrivs", "Seccomp"), its value alone.
std::string statusOf(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

// The files a worker confined to a model's grant may read, tried in a forked
// child confined by the worker's own function: a .gltf's own files, never
// another model's beside it nor one a name climbs to.
TEST(ImportWorkerConfinement, AModelsGrantReachesItsOwnFilesAlone) {
    const platform::ConfinementSupport support = platform::probeConfinement();
    if (support.landlockAbi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    test::TempDir dir;
    test::writeFile(dir / "props/crate.gltf", "{}");
    test::writeFile(dir / "props/crate.bin", "buffer");
    test::writeFile(dir / "props/textures/wood.png", "png");
    test::writeFile(dir / "props/crate.obj", "v 0 0 0\n");
    test::writeFile(dir / "props/crate.mtl", "newmtl wood\n");
    test::writeFile(dir / "other/level.bin", "another model's buffer");
    test::writeFile(dir / "props/barrel.bin", "a model's buffer beside it");
    test::writeFile(dir / "props/crate.glb", "glTF");
    const std::vector<std::string> named{"crate.bin", "textures/wood.png", "../other/level.bin"};
    const struct {
        const char* model;
        const char* read;
        bool allowed;
    } cases[] = {
        {"props/crate.gltf", "props/crate.gltf", true},
        {"props/crate.gltf", "props/crate.bin", true},
        {"props/crate.gltf", "props/textures/wood.png", true},
        {"props/crate.gltf", "props/barrel.bin", false},
        {"props/crate.gltf", "other/level.bin", false},
        {"props/crate.glb", "props/barrel.bin", true},
        {"props/crate.glb", "other/level.bin", false},
        {"props/crate.obj", "props/crate.obj", true},
        {"props/crate.obj", "props/crate.mtl", false},
        {"props/crate.obj", "other/level.bin", false},
    };
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (!confineImportWorker(modelImportGrant(dir / c.model, named), true)) ::_exit(2);
            const int fd = ::open((dir / c.read).c_str(), O_RDONLY | O_CLOEXEC);
            ::_exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.model << " reading " << c.read;
        EXPECT_EQ(WEXITSTATUS(status), c.allowed ? 0 : 1) << c.model << " reading " << c.read;
    }
}

// A worker taken over right after it set its bounds and confined itself
// tries to hold all the memory it can in memory files, which no address
// space counts: filled with write(), grown with ftruncate(), kept open or
// sent away, as many at once as it holds, on its answer socket. The kernel stops it at its bounds; a job
// that hands back no pixels makes no memory file at all.
TEST(ImportWorkerConfinement, MemoryFilesStopAtTheWorkersBounds) {
    const struct {
        std::string kind;
        bool makesMemoryFiles;  // hands pixels back in them
    } jobs[] = {{"thumbnail", true}, {"mesh", false}};
    for (const auto& [kind, makesMemoryFiles] : jobs) {
        SCOPED_TRACE(kind);
        const ImportWorkerBounds bounds = importWorkerBounds(kind);
        int ends[2];
        int said[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        limitImportAnswerSocket(ends[0]);
        ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Only what a worker holds: the socket its answer goes on.
            ::dup2(ends[0], 3);
            ::dup2(said[1], 4);
            ::close_range(5, ~0U, 0);
            ::signal(SIGXFSZ, SIG_IGN);
            if (!limitImportWorker(bounds, 64, 60'000)) ::_exit(2);
            if (!confineImportWorker(modelImportGrant("/nonexistent/model.png"), bounds.memoryFiles)) ::_exit(3);
            std::uint64_t held = 0;
            std::uint64_t refusedPastBound = 0;
            const std::vector<char> page(4096, 'x');
            // Enough past the bound to show it was not held, short of the machine's memory.
            const std::uint64_t bound = bounds.descriptors * bounds.fileBytes * (1 + kImportAnswerMessagesInFlightMost);
            const std::uint64_t enough = std::min<std::uint64_t>(2 * bound, std::uint64_t{256} << 20);
            std::vector<int> kept;
            // Every memory file it holds, sent away at once and let go of.
            const auto sendAway = [&] {
                char byte = 'm';
                iovec part{&byte, 1};
                std::vector<char> control(CMSG_SPACE(sizeof(int) * kept.size()));
                msghdr message{};
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control.data();
                message.msg_controllen = control.size();
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                header->cmsg_level = SOL_SOCKET;
                header->cmsg_type = SCM_RIGHTS;
                header->cmsg_len = CMSG_LEN(sizeof(int) * kept.size());
                std::memcpy(CMSG_DATA(header), kept.data(), sizeof(int) * kept.size());
                if (::sendmsg(3, &message, MSG_DONTWAIT) != 1) return false;
                for (const int fd : kept) ::close(fd);
                kept.clear();
                return true;
            };
            for (int made = 0; made < 100'000 && held <= enough; ++made) {
                const int memory = ::memfd_create("hold", MFD_CLOEXEC);
                if (memory < 0 && (kept.empty() || !sendAway())) break;
                if (memory < 0) continue;
                kept.push_back(memory);
                for (std::uint64_t size = 0; size < (std::uint64_t{64} << 20); size += page.size()) {
                    if (::write(memory, page.data(), page.size()) != static_cast<ssize_t>(page.size())) break;
                    held += page.size();
                }
                if (::ftruncate(memory, static_cast<off_t>(bounds.fileBytes + 1)) != 0) ++refusedPastBound;
            }
            const std::uint64_t report[2] = {held, refusedPastBound};
            [[maybe_unused]] const ssize_t wrote = ::write(4, report, sizeof report);
            ::_exit(0);
        }
        ::close(said[1]);
        std::uint64_t report[2] = {0, 0};
        const ssize_t got = ::read(said[0], report, sizeof report);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(said[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
        EXPECT_LE(report[0], bounds.descriptors * bounds.fileBytes * (1 + kImportAnswerMessagesInFlightMost));
        if (makesMemoryFiles) {
            EXPECT_GT(report[0], 0u) << "it made no memory file";
            EXPECT_GT(report[1], 0u) << "no memory file was held to its bound";
        } else {
            EXPECT_EQ(report[0], 0u);
        }
    }
}

// A real worker, however it was started, runs its import confined. Its record
// goes into a pipe of one page that is read only once the worker's /proc
// entry was looked at: the worker waits there, past the import, until then.
TEST(ImportWorkerConfinement, RealWorkersRunConfined) {
    const platform::ConfinementSupport support = platform::probeConfinement();
    const fs::path program = findImportWorker();
    ASSERT_FALSE(program.empty());
    const std::string model = test::sourceDir() + "/assets/models/tree.gltf";
    std::string job = std::string("mesh") + '\0' + std::to_string(kImportWorkerMemoryMiB) + '\0' + "60000" + '\0' + model;

    ImportWorkerLauncher launcher;
    ASSERT_EQ(launcher.start(program), std::nullopt);
    std::vector<LaunchedWorkerEnd> ended;
    for (auto until = std::chrono::steady_clock::now() + 60s; !launcher.ready();) {
        ASSERT_TRUE(launcher.takeNews(ended));
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the launcher never said it was ready";
        std::this_thread::sleep_for(5ms);
    }

    for (const bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked by the launcher" : "started as a program");
        int jobEnds[2];
        int recordEnds[2];
        ASSERT_EQ(::pipe2(jobEnds, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(recordEnds, O_CLOEXEC), 0);
        ASSERT_GT(::fcntl(recordEnds[1], F_SETPIPE_SZ, 4096), 0);
        const int status = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(status, 0);
        ASSERT_EQ(::write(jobEnds[1], job.data(), job.size()), static_cast<ssize_t>(job.size()));
        ::close(jobEnds[1]);

        pid_t worker = -1;
        if (forked) {
            const std::optional<LaunchedWorker> launched = launcher.launch(program, jobEnds[0], recordEnds[1], status);
            ASSERT_TRUE(launched.has_value());
            worker = launched->pid;
        } else {
            ASSERT_EQ(spawnWorkerProgram(program.string(), {std::to_string(::getpid())},
                                         {{jobEnds[0], kImportWorkerJobFd},
                                          {recordEnds[1], kImportWorkerRecordFd},
                                          {status, kImportWorkerStatusFd}},
                                         -1, worker),
                      0);
        }
        ::close(jobEnds[0]);
        ::close(recordEnds[1]);
        ::close(status);

        // The first page of the record has come: the import is done, and
        // the worker waits to write the rest.
        char first = 0;
        ASSERT_EQ(::read(recordEnds[0], &first, 1), 1);
        EXPECT_EQ(statusOf(worker, "NoNewPrivs"), "1");
        EXPECT_EQ(statusOf(worker, "Seccomp"), support.seccomp ? "2" : "0");
        std::string record(1, first);
        char bytes[4096];
        for (ssize_t got; (got = ::read(recordEnds[0], bytes, sizeof bytes)) > 0;)
            record.append(bytes, static_cast<std::size_t>(got));
        ::close(recordEnds[0]);
        EXPECT_GT(record.size(), 4096u) << "the model's record";
        if (!forked) {
            int waitStatus = 0;
            ASSERT_EQ(::waitpid(worker, &waitStatus, 0), worker);
            EXPECT_TRUE(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) << waitStatus;
        }
    }
    launcher.stop();
}

} // namespace
} // namespace halvek
