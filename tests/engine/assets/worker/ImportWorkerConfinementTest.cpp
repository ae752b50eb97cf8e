// An import worker is confined to its job before it reads the model: it may
// read the model (and the files a .gltf names, or a GLB's folder) and nothing else, whether it was
// started as a program or forked by the launcher.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/assets/worker/ImportWorkerConfinement.h"
#include "engine/assets/worker/ImportWorkerLauncher.h"
#include "engine/assets/worker/ImportWorkerLimits.h"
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
                                         worker),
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
