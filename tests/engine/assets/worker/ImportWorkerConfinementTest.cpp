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
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/assets/worker/ImportWorkerConfinement.h"
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
#include "engine/assets/worker/ImportWorkerRun.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "engine/assets/worker/SealedPixelsSend.h"
#include "engine/assets/RgbaMipLevels.h"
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
            if (!confineImportWorker(modelImportGrant(dir / c.model, named))) ::_exit(2);
            const int fd = ::open((dir / c.read).c_str(), O_RDONLY | O_CLOEXEC);
            ::_exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.model << " reading " << c.read;
        EXPECT_EQ(WEXITSTATUS(status), c.allowed ? 0 : 1) << c.model << " reading " << c.read;
    }
}

// A texture worker taken over right after it set its bounds and confined
// itself tries to hold more memory than its address space: it can make no
// memory file; the room the editor gives it cannot be made larger, by
// ftruncate() or by writing past its end; asking again empties the first
// room as the second is given, so that it holds one room at a time; a third
// request gets nothing, and then the room it held is emptied too.
TEST(ImportWorkerConfinement, ATakenOverWorkerHoldsNoMoreThanItsRoom) {
    const platform::ConfinementSupport support = platform::probeConfinement();
    const ImportWorkerBounds bounds = importWorkerBounds("texture");
    int ends[2];
    int said[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    limitImportAnswerSocket(ends[0]);
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    // What it asks for each time: a 256 x 256 texture's chain, one piece,
    // small enough that its file size limit alone would let it grow.
    const SealedDescription room =
        describeSealedTexture(TextureCompression::None, 256, 256, rgbaMipLevelCount(256, 256));
    ASSERT_LT(room.bytes + (64 << 10), bounds.fileBytes);
    // What it saw, as errno or a count.
    struct Report {
        int madeMemoryFile = -1;
        std::uint64_t firstPieces = 0;
        std::uint64_t filled = 0;
        int grewByTruncating = -1;
        int grewByWriting = -1;
        std::uint64_t secondPieces = 0;
        std::uint64_t firstSizeAfter = 1;
        int wroteIntoFirstAgain = -1;
        std::uint64_t thirdPieces = 1;
    };
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what a worker holds: the socket its answer goes on.
        ::dup2(ends[0], kImportWorkerJobFd);
        ::dup2(said[1], kImportWorkerStatusFd);
        ::close_range(kImportWorkerStatusFd + 1, ~0U, 0);
        ::signal(SIGXFSZ, SIG_IGN);
        if (!limitImportWorker(bounds, 64, 60'000)) ::_exit(2);
        if (!confineImportWorker(modelImportGrant("/nonexistent/model.png"))) ::_exit(3);
        Report report;
        const auto failure = [](bool failed) { return failed ? errno : 0; };
        try {
            report.madeMemoryFile = failure(::memfd_create("hold", MFD_CLOEXEC) < 0);
            std::vector<FileDescriptor> first = askForRoom(kImportWorkerJobFd, room);
            report.firstPieces = first.size();
            if (first.size() != 1) ::_exit(4);
            const int piece = first[0].get();
            void* bytes = ::mmap(nullptr, room.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, piece, 0);
            if (bytes == MAP_FAILED) ::_exit(5);
            std::memset(bytes, 0x5a, room.bytes);
            ::munmap(bytes, room.bytes);
            report.filled = room.bytes;
            report.grewByTruncating = failure(::ftruncate(piece, static_cast<off_t>(room.bytes + (64 << 10))) != 0);
            const char page[4096] = {};
            report.grewByWriting = failure(::pwrite(piece, page, sizeof page, static_cast<off_t>(room.bytes)) < 0);
            report.secondPieces = askForRoom(kImportWorkerJobFd, room).size();
            struct stat info {};
            report.firstSizeAfter = ::fstat(piece, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 1;
            report.wroteIntoFirstAgain = failure(::pwrite(piece, page, sizeof page, 0) < 0);
            report.thirdPieces = askForRoom(kImportWorkerJobFd, room).size();
        } catch (...) {
            ::_exit(6);
        }
        [[maybe_unused]] const ssize_t wrote = ::write(kImportWorkerStatusFd, &report, sizeof report);
        ::_exit(0);
    }
    ::close(said[1]);
    ::close(ends[0]);
    // The editor's side, as the workers' thread answers: at once, until the
    // worker ends. The memory files it made are summed as it goes.
    SealedPixelsGrants grants;
    int status = 0;
    std::uint64_t mostHeld = 0;
    for (;;) {
        pollfd ready{ends[1], POLLIN, 0};
        ::poll(&ready, 1, 10);
        grants.serve(ends[1]);
        std::uint64_t held = 0;
        for (const FileDescriptor& piece : grants.lastPieces()) {
            struct stat info {};
            if (::fstat(piece.get(), &info) == 0) held += static_cast<std::uint64_t>(info.st_blocks) * 512;
        }
        mostHeld = std::max(mostHeld, held);
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        ASSERT_GE(ended, 0);
        if (ended == child) break;
    }
    Report report;
    const ssize_t got = ::read(said[0], &report, sizeof report);
    ::close(said[0]);
    ::close(ends[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
    if (support.seccomp) {
        EXPECT_EQ(report.madeMemoryFile, EPERM);
    }
    EXPECT_EQ(report.firstPieces, 1u);
    EXPECT_EQ(report.filled, room.bytes);
    EXPECT_EQ(report.grewByTruncating, EPERM);
    EXPECT_EQ(report.grewByWriting, EPERM);
    EXPECT_EQ(report.secondPieces, 1u);
    EXPECT_EQ(report.firstSizeAfter, 0u) << "the first room was not emptied as the second was given";
    EXPECT_EQ(report.wroteIntoFirstAgain, EPERM);
    EXPECT_EQ(report.thirdPieces, 0u);
    EXPECT_EQ(grants.refusal(), "it asked for room for its pixels more than 2 times");
    // One room at a time, and none once it was refused.
    EXPECT_LE(mostHeld, (room.bytes + 4095) / 4096 * 4096);
    EXPECT_TRUE(grants.lastPieces().empty());
}

// A real worker, however it was started, runs its import confined. Its record
// goes into a pipe of one page that is read only once the worker's /proc
// entry was looked at: the worker waits there, past the import, until then.
TEST(ImportWorkerConfinement, RealWorkersRunConfined) {
    const platform::ConfinementSupport support = platform::probeConfinement();
    const fs::path program = findImportWorker();
    ASSERT_FALSE(program.empty());
    const std::string model = test::sourceDir() + "/assets/models/tree.gltf";
    const std::string job = importJobMessage("mesh", kImportWorkerMemoryMiB, 60000, {model});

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
