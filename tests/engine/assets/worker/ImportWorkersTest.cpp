// Model import workers: every model imports in a worker exactly as in the
// editor's own process, and a worker that runs out of memory, overruns its
// deadline or crashes ends in a refusal without leaving a process behind.
// Workers are kept busy without the caller's frames, an import the user asks
// for is not stuck behind the scene's, a cancelled or dropped worker ends, and
// a worker program that cannot run is said once and tried again sparingly.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
#include "engine/assets/worker/ImportWorkerDiagnostics.h"
#include "engine/assets/worker/ImportWorkers.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every model file of the project's assets and the import fixtures.
std::vector<fs::path> projectModels() {
    std::vector<fs::path> models;
    for (const char* folder : {"/assets/models", "/tests/engine/assets/import/fixtures"}) {
        for (const auto& entry : fs::directory_iterator(test::sourceDir() + folder)) {
            const std::string ext = MeshImporter::lowerExtension(entry.path());
            if (ext == ".obj" || ext == ".gltf" || ext == ".glb" || ext == ".fbx") models.push_back(entry.path());
        }
    }
    std::sort(models.begin(), models.end());
    return models;
}

void expectSameMesh(const MeshAsset& a, const MeshAsset& b) {
    EXPECT_EQ(a.name, b.name);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    EXPECT_EQ(std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(Vertex)), 0);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.triangleMaterials, b.triangleMaterials);
    EXPECT_EQ(a.materialNames, b.materialNames);
    ASSERT_EQ(a.bones.size(), b.bones.size());
    for (std::size_t i = 0; i < a.bones.size(); ++i) {
        EXPECT_EQ(a.bones[i].name, b.bones[i].name);
        EXPECT_EQ(a.bones[i].parent, b.bones[i].parent);
        EXPECT_EQ(a.bones[i].localBind, b.bones[i].localBind);
        EXPECT_EQ(a.bones[i].inverseBind, b.bones[i].inverseBind);
    }
    EXPECT_EQ(a.boundsMin, b.boundsMin);
    EXPECT_EQ(a.boundsMax, b.boundsMax);
}

// True when this process has no child left, running or unreaped.
bool noChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// True once `done` holds, looking every few milliseconds for at most a
// minute: generous for a loaded machine, and only a failing test waits it out.
template <typename Condition> bool eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A file of /proc, empty when it cannot be read: the process or thread it
// tells of may end while it is read (ESRCH), which a stream would throw for.
std::string procText(const fs::path& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// True while the process still runs (a zombie has ended).
bool alive(pid_t pid) {
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// True while `pid` waits in read() on its descriptor 0, as a worker set up
// waits for its job.
bool waitsForItsJob(pid_t pid) {
    std::istringstream call(procText("/proc/" + std::to_string(pid) + "/syscall"));
    std::string number;
    std::string fd;
    return call >> number >> fd && number == std::to_string(SYS_read) && fd == "0x0";
}

// This process's children, ended but unreaped ones included. Each thread
// lists the children it started; the calling thread's list is read last, so
// that a child counted on another thread's list and one on its own were
// both alive when the other lists were read (the caller starts none meanwhile).
std::size_t childCount() {
    // A helper thread may end while its list is read: it has no children then.
    const auto count = [](const fs::path& task) {
        std::size_t found = 0;
        std::istringstream pids(procText(task / "children"));
        for (long pid = 0; pids >> pid;) ++found;
        return found;
    };
    const std::string self = std::to_string(::gettid());
    std::size_t total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (task.path().filename() != self) total += count(task.path());
    return total + count(fs::path("/proc/self/task") / self);
}

// The children of `pid` (of all its threads).
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream children(procText(task.path() / "children"));
        for (long child = 0; children >> child;) pids.push_back(static_cast<pid_t>(child));
    }
    return pids;
}

// Workers forked by a launcher that is ready, as the editor has them.
void readyLauncher(ImportWorkers& workers) {
    workers.settings.launcher = true;
    workers.standBy();
    ASSERT_TRUE(eventually([&] { return workers.launcherReady(); }));
}

// A stand-in editor: a child process that runs `body` with the write end of
// a pipe it holds without close-on-exec, this process becoming the subreaper
// its orphans come to, to be seen ending. Its pid and the pipe's read end.
template <typename Body> std::pair<pid_t, int> forkEditor(Body body) {
    int ends[2] = {-1, -1};
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::pipe(ends) != 0) return {-1, -1};
    const pid_t editor = ::fork();
    if (editor == 0) {
        ::close(ends[0]);
        body(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    return {editor, ends[0]};
}

// The start of a stand-in worker that reads its whole job (its length, then
// that many bytes) and leaves its socket open for what follows.
constexpr const char* kReadsItsJob = "#!/bin/bash\nIFS= read -r -d '' length\nhead -c \"$length\" > /dev/null\n";

class ImportWorkersTest : public ::testing::Test {
protected:
    fs::path folder = fs::temp_directory_path() / ("import-workers-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& text, bool program = false) {
        const fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << text;
        if (program) fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    // A stand-in worker that appends its pid to `log`, then hangs for a
    // model whose name holds "slow" and hands any other to the real worker.
    fs::path standIn(const fs::path& log) {
        const std::string real = findImportWorker().string();
        return write("stand-in.sh", "#!/bin/bash\necho $$ >> '" + log.string() +
                                        "'\nmapfile -d '' -t job\n"
                                        "case \"${job[-1]}\" in *slow*) exec sleep 600;; esac\n"
                                        "{ printf '%s\\0' \"${job[@]:0:${#job[@]}-1}\"; printf '%s' \"${job[-1]}\"; } | '" +
                                        real + "' $$\n",
                     true);
    }
    static std::vector<pid_t> logged(const fs::path& log) {
        std::vector<pid_t> pids;
        std::ifstream in(log);
        for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }
    fs::path tri() { return write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"); }
};

// Started as the program or forked by the launcher alike.
TEST_F(ImportWorkersTest, ModelsImportAsInProcess) {
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "forked by the launcher" : "started as the program");
    ImportWorkers workers;
    ASSERT_FALSE(workers.settings.program.empty());
    workers.settings.deadline = 120s;
    if (launcher) readyLauncher(workers);
    const std::vector<fs::path> models = projectModels();
    ASSERT_GE(models.size(), 9u);
    for (const fs::path& model : models) {
        SCOPED_TRACE(model.string());
        const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
        try {
            const MeshAsset here = MeshImporter::load(model);
            ASSERT_TRUE(std::holds_alternative<MeshAsset>(done.record));
            expectSameMesh(std::get<MeshAsset>(done.record), here);
        } catch (const std::exception& e) {
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
            EXPECT_EQ(std::get<ImportFailureText>(done.record).message, e.what());
        }
        if (MeshImporter::lowerExtension(model) == ".obj") continue;
        const SkeletonInfo here = SkeletonInspector::load(model);
        const FinishedImport listed = workers.wait(ImportJobKind::Skeleton, model.string());
        ASSERT_TRUE(std::holds_alternative<SkeletonInfo>(listed.record));
        const SkeletonInfo& there = std::get<SkeletonInfo>(listed.record);
        EXPECT_EQ(there.message, here.message);
        EXPECT_EQ(there.clipCount, here.clipCount);
        ASSERT_EQ(there.bones.size(), here.bones.size());
        for (std::size_t i = 0; i < here.bones.size(); ++i) {
            EXPECT_EQ(there.bones[i].name, here.bones[i].name);
            EXPECT_EQ(there.bones[i].parent, here.bones[i].parent);
        }
    }
    // The importer's own failures come through as it said them.
    const fs::path broken = write("broken.obj", "v 0 0 0\nf 1 2 3\n");
    const FinishedImport failed = workers.wait(ImportJobKind::Mesh, broken.string());
    ASSERT_TRUE(std::holds_alternative<ImportFailureText>(failed.record));
    EXPECT_EQ(std::get<ImportFailureText>(failed.record).message, "OBJ position index out of range: " + broken.string());
    // The launcher's workers are its own children, not this process's.
    EXPECT_EQ(childCount(), launcher ? 1u : 0u);
  }
  EXPECT_TRUE(noChildLeft());
}

// A worker's time on the clock counts in full while the machine has a core
// for every runnable task, and at the share it leaves beyond that, judged by
// the busier of the count now and the minute's average.
TEST(ImportClockShare, FollowsTheMachinesLoad) {
    struct Case {
        double runnable;
        double average;
        unsigned cores;
        double share;
    };
    const Case cases[] = {
        {1, 0.2, 8, 1.0},  {8, 8, 8, 1.0},  {40, 12, 8, 0.2},   {3, 40, 8, 0.2},
        {16, 2, 2, 0.125}, {4, 0, 0, 1.0},  {NAN, 16, 8, 0.5},  {16, INFINITY, 8, 0.5},
        // However loaded, the clock counts at an eighth at least.
        {200, 70, 8, 0.125}, {3, 1000, 2, 0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.runnable) + " runnable, " + std::to_string(c.average) + " on average, " +
                     std::to_string(c.cores) + " cores");
        EXPECT_DOUBLE_EQ(importClockShare(c.runnable, c.average, c.cores), c.share);
    }
}

// Each worker that misbehaves is refused with its own reason, and none is
// left running or unreaped once the workers are gone.
TEST_F(ImportWorkersTest, MisbehavingWorkersAreRefused) {
    // One face of 1,200,000 corners: 77 MB of vertices from a 2.4 MB file,
    // work for a worker that is stopped by its processor time.
    std::string corners = "v 0 0 0\nf";
    for (int i = 0; i < 1200000; ++i) corners += " 1";
    const fs::path wide = write("wide.obj", corners + "\n");
    // 240,000 triangles in 1.9 MB: 58 MB of corners, vertices and indices,
    // within every rule of the reader but not within 32 MiB. Under the size
    // the reader shares out among threads, so that what it holds does not
    // depend on the machine's number of cores.
    std::string triangles = "v 0 0 0\n";
    for (int i = 0; i < 240000; ++i) triangles += "f 1 1 1\n";
    const fs::path many = write("many.obj", triangles);
    const fs::path tri = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

    struct Case {
        const char* what;
        fs::path program;  // empty: the real worker
        std::uint64_t memoryMiB;
        std::chrono::milliseconds deadline;
        fs::path model;
        std::string refusal;
        int wallPerCpu = kImportWorkerWallPerCpu;
        bool launcher = false;
        std::chrono::milliseconds deadlinePerMiB = kImportWorkerDeadlinePerMiB;
    };
    ImportWorkerSettings oneSecond;
    oneSecond.deadline = 1s;
    const ImportDeadline triDeadline = importDeadline(oneSecond, fs::file_size(tri));
    ImportWorkerSettings oneToOne = oneSecond;
    oneToOne.wallPerCpu = 1;
    const ImportDeadline triOnTheClock = importDeadline(oneToOne, fs::file_size(tri));
    const fs::path missing = folder / "no-such-worker";
    const fs::path plain = write("plain.sh", "#!/bin/sh\nexit 0\n");
    const fs::path noLibrary = write("no-library.sh", "#!/bin/sh\nexit 127\n", true);
    const fs::path launches = folder / "launches.txt";
    const std::vector<Case> cases{
        {"out of memory", {}, 32, 60s, many, importNeedsMoreMemory(32, many.string())},
        // A forked worker holds the same limits, counted from what it holds
        // when it takes its job.
        {"out of memory, forked by the launcher", {}, 32, 60s, many, importNeedsMoreMemory(32, many.string()),
         kImportWorkerWallPerCpu, true},
        {"over its processor time, forked by the launcher", {}, 1024, 1ms, wide,
         importNeedsMoreTime(1ms, wide.string()), 60'000, true, 0ms},
        // A program that does not launch still imports, started for each job.
        {"does not launch",
         write("no-launcher.sh", "#!/bin/sh\necho \"$1\" >> '" + launches.string() +
                                     "'\n[ \"$1\" = --launcher ] && exit 3\nexec '" +
                                     findImportWorker().string() + "' \"$@\"\n", true),
         64, 60s, tri, "", kImportWorkerWallPerCpu, true},
        // Waits on nothing: ended by the clock however idle its processor.
        // (Its clock counts at the share of a core the machine leaves it.)
        {"hangs", write("hang.sh", "#!/bin/sh\nexec sleep 600\n", true), 64, 1s, tri,
         importTookTooLong(triOnTheClock.wall, tri.string()), 1},
        // Busy: ended by its processor time however long the clock allows.
        {"spins", write("spin.sh", "#!/bin/sh\nwhile :; do :; done\n", true), 64, 1s, tri,
         importNeedsMoreTime(triDeadline.cpu, tri.string()), 1000},
        // Stopped, it uses no processor and waits on nothing: its time on
        // the clock counts in full however loaded the machine.
        {"stops", write("stop.sh", "#!/bin/sh\nkill -STOP $$\n", true), 64, 1s, tri,
         importTookTooLong(triOnTheClock.wall, tri.string()), 1},
        {"crashes", write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n", true), 64, 60s, tri,
         importerCrashed(SIGSEGV, tri.string())},
        {"aborts", write("abort.sh", "#!/bin/sh\nkill -ABRT $$\n", true), 64, 60s, tri,
         importerCrashed(SIGABRT, tri.string())},
        // Not its memory: the worker said nothing of it and the kernel's
        // out-of-memory killer did not count it.
        {"is killed", write("killed.sh", "#!/bin/sh\nkill -KILL $$\n", true), 64, 60s, tri,
         importStoppedFromOutside(tri.string())},
        {"is terminated", write("terminated.sh", "#!/bin/sh\nkill -TERM $$\n", true), 64, 60s, tri,
         importStoppedFromOutside(tri.string())},
        // Ended by its confinement, as a parser taken over would be.
        {"makes a call its confinement forbids", write("forbidden.sh", "#!/bin/sh\nkill -SYS $$\n", true), 64, 60s,
         tri, importerStopped(tri.string())},
        {"writes nonsense", write("nonsense.sh", "#!/bin/sh\necho nonsense >&3\n", true), 64, 60s, tri,
         importerFailed(tri.string())},
        // A sparse answer: the size of 1 GiB and 1 MiB, none of it memory.
        {"answers past the record limit",
         write("huge.sh", "#!/bin/sh\ntruncate -s " + std::to_string(kImportRecordMaxBytes + (1 << 20)) +
                              " /proc/self/fd/3\n", true),
         64, 60s, tri, importAnswerTooLarge(kImportRecordMaxBytes + (1 << 20), tri.string())},
        {"is missing", missing, 64, 60s, tri, importWorkerCannotStart("missing", missing)},
        {"is not executable", plain, 64, 60s, tri, importWorkerCannotStart("not executable", plain)},
        {"lacks a library", noLibrary, 64, 60s, tri, importWorkerCannotStart("exited with code 127", noLibrary)},
        {"cannot confine itself", write("unconfined.sh", "#!/bin/sh\nexit 5\n", true), 64, 60s, tri,
         importWorkerCannotStart("it cannot confine itself", folder / "unconfined.sh")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' allocators reserve their heap up front and end the
        // process themselves when it runs out.
        if (c.memoryMiB == 32) continue;
#endif
        {
            ImportWorkers workers;
            if (!c.program.empty()) workers.settings.program = c.program;
            workers.settings.memoryLimitMiB = c.memoryMiB;
            workers.settings.deadline = c.deadline;
            workers.settings.wallPerCpu = c.wallPerCpu;
            workers.settings.deadlinePerMiB = c.deadlinePerMiB;
            if (c.launcher && c.program.empty()) readyLauncher(workers);
            if (c.launcher && !c.program.empty()) {
                workers.settings.launcher = true;
                workers.standBy();
                // Its attempt to launch has come and gone.
                ASSERT_TRUE(eventually([&] {
                    std::ifstream said(launches);
                    std::string first;
                    return std::getline(said, first) && first == "--launcher" && childCount() == 0;
                }));
            }
            const FinishedImport done = workers.wait(ImportJobKind::Mesh, c.model.string());
            if (c.refusal.empty()) {
                EXPECT_TRUE(std::holds_alternative<MeshAsset>(done.record));
                EXPECT_FALSE(workers.launcherReady());
            } else {
                ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
                EXPECT_EQ(std::get<ImportFailureText>(done.record).message, c.refusal);
            }
        }
        EXPECT_TRUE(noChildLeft());
    }
}

// A busy worker killed or ended by someone else is said to have been stopped
// from outside, not to have run out of memory or to have met a bad file.
TEST_F(ImportWorkersTest, AWorkerEndedFromOutsideIsSaidSo) {
    const fs::path log = folder / "started.txt";
    const fs::path model = tri();
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(log);
        ImportWorkers workers;
        workers.settings.program =
            write("busy.sh", "#!/bin/sh\necho $$ >> '" + log.string() + "'\nwhile :; do :; done\n", true);
        workers.settings.deadline = 600s;
        workers.request(ImportJobKind::Mesh, model.string());
        ASSERT_TRUE(eventually([&] { return logged(log).size() == 1; }));
        ::kill(logged(log)[0], signal);
        const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
        EXPECT_EQ(std::get<ImportFailureText>(done.record).message, importStoppedFromOutside(model.string()));
    }
}

// An import in the background returns at once; the worker still running when
// the workers are dropped is killed and reaped.
TEST_F(ImportWorkersTest, BackgroundImportsNeverWaitAndEndWithTheirOwner) {
    const fs::path tri = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    {
        ImportWorkers workers;
        workers.settings.program = write("hang.sh", "#!/bin/sh\nexec sleep 600\n", true);
        const auto started = std::chrono::steady_clock::now();
        workers.request(ImportJobKind::Mesh, tri.string());
        workers.request(ImportJobKind::Mesh, tri.string());
        EXPECT_TRUE(workers.collect().empty());
        // Well short of the worker's ten minutes, however slow the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
        EXPECT_TRUE(workers.pending(ImportJobKind::Mesh, tri.string()));
        EXPECT_EQ(workers.running(), 1u);
    }
    EXPECT_TRUE(noChildLeft());

    ImportWorkers workers;
    workers.settings.maxRunning = 1;
    const fs::path other = write("other.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2 1\n");
    workers.request(ImportJobKind::Mesh, tri.string());
    workers.request(ImportJobKind::Mesh, other.string());
    EXPECT_EQ(workers.running(), 1u);
    std::vector<FinishedImport> done;
    while (done.size() < 2) {
        for (FinishedImport& one : workers.collect()) done.push_back(std::move(one));
        if (done.size() < 2) {
            const FinishedImport rest = workers.wait(ImportJobKind::Mesh, other.string());
            done.push_back(rest);
        }
    }
    for (const FinishedImport& one : done) {
        ASSERT_TRUE(std::holds_alternative<MeshAsset>(one.record)) << one.path;
        EXPECT_EQ(std::get<MeshAsset>(one.record).indices.size(), one.path == tri.string() ? 3u : 6u);
    }
}

// A worker kept on standby is the one the next import is handed to, another
// is started for the import after it, one started for another program is not
// used, and none is left once the workers are gone.
TEST_F(ImportWorkersTest, StandbyWorkerTakesTheNextImport) {
    const fs::path tri = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const fs::path started = folder / "started.txt";
    const auto startedPids = [&] {
        std::vector<pid_t> pids;
        std::ifstream in(started);
        for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
        return pids;
    };
    const auto waitForStarts = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (startedPids().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return startedPids();
    };
    {
        ImportWorkers workers;
        ASSERT_FALSE(workers.settings.program.empty());
        workers.settings.program = write("logged.sh", "#!/bin/sh\necho $$ >> '" + started.string() + "'\nexec '" +
                                                           workers.settings.program.string() + "' \"$@\"\n",
                                         true);
        workers.settings.keepStandby = true;
        workers.standBy();
        EXPECT_EQ(workers.running(), 0u);
        const std::vector<pid_t> before = waitForStarts(1);
        ASSERT_EQ(before.size(), 1u);

        const FinishedImport done = workers.wait(ImportJobKind::Mesh, tri.string());
        ASSERT_TRUE(std::holds_alternative<MeshAsset>(done.record));
        EXPECT_EQ(std::get<MeshAsset>(done.record).indices.size(), 3u);
        // The standby did the import and is gone; the next one starts once
        // the imports have been taken, and waits.
        EXPECT_TRUE(::kill(before[0], 0) != 0 && errno == ESRCH);
        EXPECT_TRUE(workers.collect().empty());
        const std::vector<pid_t> after = waitForStarts(2);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(::kill(after[1], 0), 0);
        EXPECT_EQ(workers.running(), 0u);

        workers.settings.program = write("hang.sh", "#!/bin/sh\nexec sleep 600\n", true);
        workers.settings.deadline = 1s;
        const FinishedImport hung = workers.wait(ImportJobKind::Mesh, tri.string());
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(hung.record));
        EXPECT_EQ(std::get<ImportFailureText>(hung.record).message,
                  importTookTooLong(importDeadline(workers.settings, fs::file_size(tri)).wall, tri.string()));
    }
    EXPECT_TRUE(noChildLeft());
}

// A worker that ends hands its slot to the next job at once: the caller
// takes nothing meanwhile, as a frame held up by a dialog or a long upload
// does not, and every import still ends.
TEST_F(ImportWorkersTest, WorkersAreKeptBusyWithoutTheCaller) {
    const fs::path log = folder / "started.txt";
    ImportWorkers workers;
    workers.settings.program = standIn(log);
    workers.settings.maxRunning = 1;
    std::vector<std::string> models;
    for (int i = 0; i < 4; ++i) {
        models.push_back(write("tri" + std::to_string(i) + ".obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").string());
        workers.request(ImportJobKind::Mesh, models.back());
    }
    EXPECT_TRUE(eventually([&] { return logged(log).size() == models.size(); }));
    EXPECT_TRUE(eventually([&] {
        return std::none_of(models.begin(), models.end(),
                            [&](const std::string& model) { return workers.pending(ImportJobKind::Mesh, model); });
    }));
    const std::vector<FinishedImport> done = workers.collect();
    ASSERT_EQ(done.size(), models.size());
    for (const FinishedImport& one : done)
        EXPECT_TRUE(std::holds_alternative<MeshAsset>(one.record)) << one.path;
}

// While scene imports wait for a slot, one worker is started ahead for each
// slot, so that a slot that frees never waits for a program to start; once
// nothing waits, one standby is kept and the rest end.
TEST_F(ImportWorkersTest, WaitingImportsKeepAStartedWorkerPerSlot) {
    const fs::path log = folder / "started.txt";
    {
        ImportWorkers workers;
        workers.settings.program = standIn(log);
        workers.settings.maxRunning = 2;
        workers.settings.keepStandby = true;
        std::vector<std::string> slow;
        for (int i = 0; i < 6; ++i) {
            slow.push_back(write("slow" + std::to_string(i) + ".obj", "v 0 0 0\n").string());
            workers.request(ImportJobKind::Mesh, slow.back());
        }
        // Two running, two ready for the next slots, however long it waits.
        EXPECT_TRUE(eventually([&] { return logged(log).size() == 4 && workers.running() == 2; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(logged(log).size(), 4u);
        EXPECT_EQ(childCount(), 4u);

        // The running ones end: the ready workers take the next two, and
        // two more are started for the two still waiting.
        workers.cancel(ImportJobKind::Mesh, slow[0]);
        workers.cancel(ImportJobKind::Mesh, slow[1]);
        EXPECT_TRUE(eventually(
            [&] { return logged(log).size() == 6 && workers.running() == 2 && childCount() == 4; }));
        // Nothing waits any more: one standby is kept beside the two running.
        for (std::size_t i = 4; i < slow.size(); ++i) workers.cancel(ImportJobKind::Mesh, slow[i]);
        EXPECT_TRUE(eventually([&] { return childCount() == 3; }));
        workers.cancel(ImportJobKind::Mesh, slow[2]);
        workers.cancel(ImportJobKind::Mesh, slow[3]);
        EXPECT_TRUE(eventually([&] { return workers.running() == 0 && childCount() == 1; }));
        const FinishedImport done = workers.wait(ImportJobKind::Mesh, tri().string());
        EXPECT_TRUE(std::holds_alternative<MeshAsset>(done.record));
    }
    EXPECT_TRUE(noChildLeft());
}

// Scene imports that hang hold every slot and more wait behind them; the
// import the user asks for still ends while they run, and so does a queued
// scene import the user asks for again.
TEST_F(ImportWorkersTest, InteractiveImportsGoAheadOfTheScene) {
    const fs::path log = folder / "started.txt";
    ImportWorkers workers;
    workers.settings.program = standIn(log);
    workers.settings.maxRunning = 2;
    std::vector<std::string> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(write("slow" + std::to_string(i) + ".obj", "v 0 0 0\n").string());
        workers.request(ImportJobKind::Mesh, slow.back());
    }
    const std::string queued = write("queued.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").string();
    workers.request(ImportJobKind::Mesh, queued);
    EXPECT_EQ(workers.running(), 2u);

    const FinishedImport asked = workers.wait(ImportJobKind::Mesh, tri().string());
    ASSERT_TRUE(std::holds_alternative<MeshAsset>(asked.record));
    workers.request(ImportJobKind::Mesh, queued, ImportPriority::Interactive);
    EXPECT_TRUE(eventually([&] { return !workers.pending(ImportJobKind::Mesh, queued); }));
    const std::vector<FinishedImport> done = workers.collect();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].path, queued);
    EXPECT_TRUE(std::holds_alternative<MeshAsset>(done[0].record));
    // The scene's own imports are where they were: two running, the rest waiting.
    for (const std::string& model : slow) EXPECT_TRUE(workers.pending(ImportJobKind::Mesh, model));
    EXPECT_EQ(workers.running(), 2u);
}

// A cancelled import's worker ends, and cancels never let more workers live
// at once than the slots allow, killed ones not yet reaped included.
TEST_F(ImportWorkersTest, CancelledWorkersEndAndSlotsHold) {
    const fs::path log = folder / "started.txt";
    {
        ImportWorkers workers;
        workers.settings.program = standIn(log);
        workers.settings.maxRunning = 1;
        const std::string first = write("slow-first.obj", "v 0 0 0\n").string();
        workers.request(ImportJobKind::Mesh, first);
        ASSERT_TRUE(eventually([&] { return logged(log).size() == 1; }));
        const pid_t worker = logged(log)[0];
        workers.cancel(ImportJobKind::Mesh, first);
        EXPECT_FALSE(workers.pending(ImportJobKind::Mesh, first));
        EXPECT_TRUE(eventually([&] { return !alive(worker); })) << "the cancelled worker still runs";

        std::size_t most = 0;
        std::string previous;
        for (int i = 0; i < 40; ++i) {
            const std::string model = (folder / ("slow" + std::to_string(i) + ".obj")).string();
            if (!previous.empty()) workers.cancel(ImportJobKind::Mesh, previous);
            workers.request(ImportJobKind::Mesh, model);
            previous = model;
            for (int look = 0; look < 20; ++look) most = std::max(most, childCount());
        }
        EXPECT_LE(most, 1u);
        EXPECT_TRUE(eventually([&] { return workers.running() == 1; }));
    }
    EXPECT_TRUE(noChildLeft());
}

// The size a texture's worker says ahead of its pixels is taken once while
// the worker still decodes: a wait for the texture returns for it, and it
// goes with the job.
TEST_F(ImportWorkersTest, ATexturesSizeSaidAheadIsTakenWhileItsWorkerRuns) {
    SealedDescription size;
    size.width = 4;
    size.height = 2;
    size.mipLevels = 3;
    size.bytes = 44;
    const fs::path ahead = write("ahead.bin", std::string(reinterpret_cast<const char*>(&size), sizeof size));
    {
        ImportWorkers workers;
        // Asks for room for its size once the job is in, then decodes for ever.
        workers.settings.program = write("says-size.sh", std::string(kReadsItsJob) + "cat '" + ahead.string() +
                                                             "' >&0\nexec sleep 600\n",
                                         true);
        const std::string image = write("small.png", "not read").string();
        workers.request(ImportJobKind::Texture, image);
        // Returns, with nothing, once the size is there, long before its minute.
        EXPECT_FALSE(workers.takeWithin(ImportJobKind::Texture, image, std::chrono::minutes(1)));
        const std::optional<SealedDescription> said = workers.takeSizeAhead(ImportJobKind::Texture, image);
        ASSERT_TRUE(said);
        EXPECT_EQ(said->width, 4u);
        EXPECT_EQ(said->height, 2u);
        EXPECT_EQ(said->mipLevels, 3u);
        EXPECT_EQ(said->bytes, 44u);
        EXPECT_FALSE(workers.takeSizeAhead(ImportJobKind::Texture, image)) << "taken once";
        EXPECT_TRUE(workers.pending(ImportJobKind::Texture, image));
        workers.cancel(ImportJobKind::Texture, image);
        EXPECT_FALSE(workers.takeSizeAhead(ImportJobKind::Texture, image));
    }
    EXPECT_TRUE(noChildLeft());
}

// A worker program that cannot run is said once with its path and why, and
// a standby is started again after growing pauses, not every frame.
TEST_F(ImportWorkersTest, StandbyThatCannotStartIsSaidOnceAndRetriedSparingly) {
    const fs::path log = folder / "started.txt";
    struct Case {
        const char* what;
        fs::path program;
        std::string why;
    };
    const std::vector<Case> cases{
        {"exits at once", write("exit127.sh", "#!/bin/sh\necho $$ >> '" + log.string() + "'\nexit 127\n", true),
         "exited with code 127"},
        {"is not executable", write("plain.sh", "#!/bin/sh\nexit 0\n"), "not executable"},
    };
    // As the editor has them, with a launcher asked for: a program that never
    // became one is asked once, and its failure is said once, as a standby's.
    for (const bool launcher : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (launcher ? ", with a launcher asked for" : ""));
        fs::remove(log);
        std::vector<std::string> notices;
        const auto started = std::chrono::steady_clock::now();
        {
            ImportWorkers workers;
            workers.settings.program = c.program;
            workers.settings.keepStandby = true;
            workers.settings.launcher = launcher;
            // 120 frames.
            for (int frame = 0; frame < 120; ++frame) {
                workers.standBy();
                workers.collect();
                for (std::string& notice : workers.takeNotices()) notices.push_back(std::move(notice));
                std::this_thread::sleep_for(16ms);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(noChildLeft());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], importWorkerCannotStart(c.why, c.program));
        // Tries at 0 s, 1 s, 3 s, 7 s...: one more each time the run doubles.
        if (fs::exists(log)) {
            const std::size_t tries = logged(log).size();
            EXPECT_GE(tries, 1u);
            EXPECT_LE(tries, (launcher ? 2u : 1u) + static_cast<std::size_t>(std::log2(seconds + 1.0)));
        }
    }
}

// Nothing of the editor's stays open in a worker, and a worker ends with its
// editor: dropped with the workers when they go, and killed with the editor
// when the editor is killed, even while the worker cannot run on its own.
TEST_F(ImportWorkersTest, WorkersHoldNothingOfTheEditorAndEndWithIt) {
    const fs::path log = folder / "started.txt";
    const fs::path program = write("logged.sh", "#!/bin/sh\necho $$ >> '" + log.string() + "'\nexec '" +
                                                    findImportWorker().string() + "' \"$@\"\n",
                                    true);
    // A pipe the editor holds open without close-on-exec: it reads as closed
    // once no worker holds it either.
    const auto closedByWorker = [](int readEnd) {
        pollfd watched{readEnd, POLLIN, 0};
        return ::poll(&watched, 1, 60'000) == 1 && (watched.revents & POLLHUP) != 0;
    };

    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        pid_t standby = -1;
        {
            ImportWorkers workers;
            workers.settings.program = program;
            workers.settings.keepStandby = true;
            workers.standBy();
            ASSERT_TRUE(eventually([&] { return logged(log).size() == 1; }));
            standby = logged(log)[0];
            ::close(ends[1]);
            EXPECT_TRUE(closedByWorker(ends[0])) << "the worker holds the editor's descriptor";
            ::close(ends[0]);
            EXPECT_TRUE(alive(standby));
        }
        EXPECT_FALSE(alive(standby)) << "the standby outlived its workers";
        EXPECT_TRUE(noChildLeft());
    }

    fs::remove(log);
    const auto [editor, heldEnd] = forkEditor([&](int held) {
        ImportWorkers workers;
        workers.settings.program = program;
        workers.settings.keepStandby = true;
        workers.standBy();
        // The worker holds its own copy once it is started.
        eventually([&] { return logged(log).size() == 1; });
        ::close(held);
        ::pause();
    });
    ASSERT_GT(editor, 0);
    ASSERT_TRUE(eventually([&] { return logged(log).size() == 1; }));
    const pid_t worker = logged(log)[0];
    // The worker never held the pipe; it has set itself up once it waits
    // for its job on descriptor 0. Stopped, it can end only by a signal.
    EXPECT_TRUE(closedByWorker(heldEnd));
    ::close(heldEnd);
    EXPECT_TRUE(eventually([&] { return waitsForItsJob(worker); }));
    ::kill(worker, SIGSTOP);
    ::kill(editor, SIGKILL);
    ASSERT_EQ(::waitpid(editor, nullptr, 0), editor);
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(worker, &status, WNOHANG) == worker; });
    EXPECT_TRUE(ended) << "the worker outlived its killed editor";
    if (!ended) {
        ::kill(worker, SIGKILL);
        ::waitpid(worker, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(noChildLeft());
}

// The launcher among this process's children.
pid_t launcherOf(pid_t editor) {
    for (const pid_t child : childrenOf(editor)) {
        const std::string text = procText("/proc/" + std::to_string(child) + "/cmdline");
        if (text.find(std::string(kImportLauncherFlag) + '\0') != std::string::npos) return child;
    }
    return -1;
}

// A worker the launcher forked that has set itself up (its record is in
// place, so it ends with the launcher), or -1.
pid_t setUpWorkerOf(pid_t launcher) {
    for (const pid_t child : childrenOf(launcher)) {
        std::error_code ec;
        const fs::path record = fs::read_symlink("/proc/" + std::to_string(child) + "/fd/3", ec);
        if (!ec && record.string().find("halvek-import-record") != std::string::npos && alive(child)) return child;
    }
    return -1;
}

// The system calls this process's threads are in: true when one polls
// `descriptors` descriptors (or more, with `orMore`).
bool aThreadPolls(unsigned long descriptors, bool orMore) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream in(procText(task.path() / "syscall"));
        std::string number;
        std::string first;
        unsigned long count = 0;
        if (!(in >> number >> first >> std::hex >> count) || number != std::to_string(SYS_poll)) continue;
        if (count == descriptors || (orMore && count > descriptors)) return true;
    }
    return false;
}

// A worker the launcher forks while the launcher is being stopped goes with
// it and is never kept as a standby: its number in the launcher's news, which
// the next launcher gives a worker of its own, never takes that worker's end,
// and it holds no slot.
TEST_F(ImportWorkersTest, AWorkerForkedAsItsLauncherStopsIsNotKept) {
    const fs::path model = tri();
    ImportWorkers workers;
    readyLauncher(workers);
    const pid_t first = launcherOf(::getpid());
    ASSERT_GT(first, 0);
    // Stopped, the launcher leaves a helper's request for a standby
    // unanswered: the helper polls its one socket for the answer (for 5 s;
    // a machine too busy to see it meanwhile only misses the race below).
    ::kill(first, SIGSTOP);
    workers.settings.keepStandby = true;
    workers.standBy();
    eventually([] { return aThreadPolls(1, false); });
    // No launcher wanted now: the watching thread leaves its poll to stop it
    // and waits for that request. Let go, the launcher forks the standby,
    // answers, and is stopped.
    workers.settings.launcher = false;
    workers.standBy();
    eventually([] { return !aThreadPolls(2, true); });
    ::kill(first, SIGCONT);
    ASSERT_TRUE(eventually([&] { return !alive(first); }));

    // The next launcher numbers its workers from the start again.
    workers.settings.launcher = true;
    ASSERT_TRUE(eventually([&] {
        workers.standBy();
        return workers.launcherReady();
    }));
    for (int i = 0; i < 2; ++i) {
        const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
        const auto* refused = std::get_if<ImportFailureText>(&done.record);
        EXPECT_TRUE(std::holds_alternative<MeshAsset>(done.record)) << (refused ? refused->message : "");
    }
    EXPECT_TRUE(eventually([&] { return workers.running() == 0; })) << "a worker holds its slot for good";
}

// An import whose forked worker goes with its launcher is tried once more,
// by a worker of its own or of the next launcher, before anything is said.
TEST_F(ImportWorkersTest, AnImportWhoseLauncherIsLostIsTriedOnceMore) {
    // A grid of 90,000 vertices: long enough to catch its worker at work.
    std::string grid;
    constexpr int kSide = 300;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) grid += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y + 1 < kSide; ++y) {
        for (int x = 0; x + 1 < kSide; ++x) {
            const int a = y * kSide + x + 1;
            grid += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + kSide + 1) +
                    " " + std::to_string(a + kSide) + "\n";
        }
    }
    const fs::path model = write("grid.obj", grid);
    ImportWorkers workers;
    workers.settings.deadline = 120s;
    readyLauncher(workers);
    const pid_t first = launcherOf(::getpid());
    ASSERT_GT(first, 0);
    workers.request(ImportJobKind::Mesh, model.string(), ImportPriority::Interactive);
    // Stopped at its work, the worker ends only with its launcher.
    pid_t worker = -1;
    ASSERT_TRUE(eventually([&] { return (worker = setUpWorkerOf(first)) > 0; }));
    ::kill(worker, SIGSTOP);
    ::kill(first, SIGKILL);
    const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
    const auto* refused = std::get_if<ImportFailureText>(&done.record);
    ASSERT_TRUE(std::holds_alternative<MeshAsset>(done.record)) << (refused ? refused->message : "");
    EXPECT_EQ(std::get<MeshAsset>(done.record).indices.size(), std::size_t{6 * (kSide - 1) * (kSide - 1)});
}

// A wait() on one thread for an import that another thread cancels wakes at
// once and asks for the import again, rather than sleeping until some other
// import ends.
TEST_F(ImportWorkersTest, AWaitWakesWhenAnotherThreadCancels) {
    const fs::path log = folder / "started.txt";
    const fs::path once = folder / "hung-once";
    ImportWorkers workers;
    // Hangs on its first job and imports every later one.
    workers.settings.program =
        write("hang-once.sh", "#!/bin/sh\nif [ ! -e '" + once.string() + "' ]; then touch '" + once.string() +
                                  "'; echo $$ >> '" + log.string() + "'; exec sleep 600; fi\necho $$ >> '" +
                                  log.string() + "'\nexec '" + findImportWorker().string() + "' \"$@\"\n",
              true);
    const fs::path model = tri();
    auto waited = std::async(std::launch::async, [&] { return workers.wait(ImportJobKind::Mesh, model.string()); });
    ASSERT_TRUE(eventually([&] { return logged(log).size() == 1; }));
    workers.cancel(ImportJobKind::Mesh, model.string());
    const bool woke = waited.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(woke) << "the wait slept through the cancel";
    // An import that ends wakes it all the same.
    if (!woke) workers.wait(ImportJobKind::Mesh, write("other.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n").string());
    const FinishedImport done = waited.get();
    EXPECT_TRUE(std::holds_alternative<MeshAsset>(done.record));
    EXPECT_EQ(logged(log).size(), 2u);
}

// A launcher that goes takes its workers with it and is started again, and
// imports go on meanwhile; killed with the editor, it ends and so do they.
TEST_F(ImportWorkersTest, LauncherEndsWithItsWorkersAndIsStartedAgain) {
    const fs::path model = tri();
    {
        ImportWorkers workers;
        workers.settings.keepStandby = true;
        readyLauncher(workers);
        const pid_t first = launcherOf(::getpid());
        ASSERT_GT(first, 0);
        // The standby started before it was ready takes this import; the
        // next one is forked.
        ASSERT_TRUE(std::holds_alternative<MeshAsset>(workers.wait(ImportJobKind::Mesh, model.string()).record));
        pid_t standby = -1;
        ASSERT_TRUE(eventually([&] {
            workers.standBy();
            standby = setUpWorkerOf(first);
            return standby > 0;
        }));
        ::kill(first, SIGKILL);
        ASSERT_TRUE(eventually([&] { return !alive(standby); })) << "the forked standby outlived its launcher";
        const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
        const auto* refused = std::get_if<ImportFailureText>(&done.record);
        EXPECT_TRUE(std::holds_alternative<MeshAsset>(done.record)) << (refused ? refused->message : "");
        ASSERT_TRUE(eventually([&] {
            workers.standBy();
            const pid_t now = launcherOf(::getpid());
            return workers.launcherReady() && now > 0 && now != first;
        }));
        const FinishedImport again = workers.wait(ImportJobKind::Mesh, model.string());
        EXPECT_TRUE(std::holds_alternative<MeshAsset>(again.record));
    }
    EXPECT_TRUE(noChildLeft());

    const auto [editor, heldEnd] = forkEditor([&](int held) {
        ImportWorkers workers;
        workers.settings.keepStandby = true;
        workers.settings.launcher = true;
        const fs::path model = folder / "tri.obj";
        for (;; ::usleep(10'000)) {
            workers.standBy();
            if (held >= 0 && workers.launcherReady()) {
                ::close(held);
                held = -1;
                workers.wait(ImportJobKind::Mesh, model.string());
            }
        }
    });
    ASSERT_GT(editor, 0);
    // A descriptor the editor held without close-on-exec reads as closed
    // once neither the launcher nor a worker holds it.
    pollfd watched{heldEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 60'000), 1);
    EXPECT_NE(watched.revents & POLLHUP, 0) << "the launcher or a worker holds the editor's descriptor";
    ::close(heldEnd);
    // The launcher's standby, once it has set itself up: its record is in place.
    pid_t launcher = -1;
    pid_t standby = -1;
    ASSERT_TRUE(eventually([&] {
        launcher = launcherOf(editor);
        standby = launcher > 0 ? setUpWorkerOf(launcher) : -1;
        return standby > 0;
    }));
    // The worker stopped can end only by a signal; the launcher, told that
    // the editor is gone, ends it and goes.
    ::kill(standby, SIGSTOP);
    ::kill(editor, SIGKILL);
    ASSERT_EQ(::waitpid(editor, nullptr, 0), editor);
    const bool ended = eventually([&] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return noChildLeft() && !alive(launcher) && !alive(standby);
    });
    EXPECT_TRUE(ended) << "the launcher or its worker outlived the killed editor";
    if (!ended) {
        ::kill(standby, SIGKILL);
        ::kill(launcher, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A worker, and the launcher it is forked from, get nothing of the editor's:
// not its environment (a key set for the editor), not its standard output
// or error (a pipe whose lines the editor logs, escaped, as its own), no
// descriptor but their own.
TEST_F(ImportWorkersTest, WorkersGetTheirJobAndNothingOfTheEditors) {
    ::setenv("HALVEK_ASSET_KEY", "the-editors-secret", 1);
    const fs::path log = folder / "started.txt";
    const fs::path program = write("logged.sh", "#!/bin/sh\necho $$ >> '" + log.string() + "'\nexec '" +
                                                    findImportWorker().string() + "' \"$@\"\n",
                                    true);
    const auto link = [](pid_t pid, int fd) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
    };
    // Each descriptor it holds, by number, and where it leads.
    const auto descriptors = [&](pid_t pid) {
        std::vector<std::pair<int, std::string>> held;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const int fd = std::stoi(entry.path().filename().string());
            held.emplace_back(fd, link(pid, fd));
        }
        std::sort(held.begin(), held.end());
        return held;
    };
    const auto holdsNothingOfTheEditors = [&](pid_t pid, const std::vector<int>& own, const char* what) {
        SCOPED_TRACE(what);
        const std::string environment = procText("/proc/" + std::to_string(pid) + "/environ");
        EXPECT_EQ(environment.find("the-editors-secret"), std::string::npos) << environment;
        EXPECT_EQ(environment.find("HOME="), std::string::npos) << environment;
        EXPECT_NE(link(pid, 1).find("pipe:"), std::string::npos) << link(pid, 1);
        EXPECT_EQ(link(pid, 1), link(pid, 2));
        EXPECT_NE(link(pid, 1), link(::getpid(), 1));
        EXPECT_NE(link(pid, 2), link(::getpid(), 2));
        const auto isOwn = [&](int fd, const std::string& target) {
            return fd <= 2 || std::find(own.begin(), own.end(), fd) != own.end() ||
                   target == "anon_inode:[signalfd]";
        };
        // The launcher holds a worker's descriptors for the moment it forks
        // one; what stays once it is between forks is what it keeps.
        std::vector<std::pair<int, std::string>> held;
        eventually([&] {
            held = descriptors(pid);
            return std::all_of(held.begin(), held.end(), [&](const auto& d) { return isOwn(d.first, d.second); });
        });
        for (const auto& [fd, target] : held)
            EXPECT_TRUE(isOwn(fd, target)) << "descriptor " << fd << " leads to " << target;
    };
    {
        ImportWorkers workers;
        workers.settings.program = program;
        workers.settings.keepStandby = true;
        workers.standBy();
        ASSERT_TRUE(eventually([&] { return logged(log).size() == 1 && waitsForItsJob(logged(log)[0]); }));
        holdsNothingOfTheEditors(logged(log)[0], {kImportWorkerRecordFd, kImportWorkerStatusFd}, "a worker");
    }
    {
        ImportWorkers workers;
        workers.settings.program = findImportWorker();
        workers.settings.keepStandby = true;
        readyLauncher(workers);
        const pid_t launcher = launcherOf(::getpid());
        // The standby started before the launcher was ready takes this
        // import; the next one is forked.
        ASSERT_TRUE(std::holds_alternative<MeshAsset>(workers.wait(ImportJobKind::Mesh, tri().string()).record));
        pid_t standby = -1;
        ASSERT_TRUE(eventually([&] {
            workers.standBy();
            standby = setUpWorkerOf(launcher);
            return standby > 0 && waitsForItsJob(standby);
        }));
        holdsNothingOfTheEditors(launcher, {kImportLauncherNewsFd}, "the launcher");
        holdsNothingOfTheEditors(standby, {kImportWorkerRecordFd, kImportWorkerStatusFd}, "a forked worker");
    }
    ::unsetenv("HALVEK_ASSET_KEY");
    EXPECT_TRUE(noChildLeft());
}

// What a worker writes reaches the editor's log as lines of its own, each
// escaped; a line past the longest is cut, and output past what the workers
// started allow is dropped, said once.
TEST(ImportWorkerDiagnostics, LinesAreLoggedEscapedAndBounded) {
    std::vector<std::string> logged;
    ImportWorkerDiagnostics diagnostics([&](std::string_view line) { logged.emplace_back(line); });
    ASSERT_TRUE(diagnostics.open());
    diagnostics.allow();
    const std::string longLine(kImportWorkerDiagnosticLine + 10, 'x');
    const std::string said = "plain\n\x1b]0;owned\x07\x1b[2Jclear\n" + longLine + "\nunfinished";
    ASSERT_EQ(::write(diagnostics.writeEnd(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
    diagnostics.drain();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "plain");
    EXPECT_EQ(logged[1], "\\u001b]0;owned\\u0007\\u001b[2Jclear");
    EXPECT_EQ(logged[2], std::string(kImportWorkerDiagnosticLine, 'x') + " [cut]");
    // A flood past the allowance is read, so no worker waits on the pipe,
    // and dropped.
    logged.clear();
    const std::string flood(kImportWorkerDiagnosticBytes, 'y');
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::write(diagnostics.writeEnd(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
        diagnostics.drain();
    }
    EXPECT_EQ(logged, std::vector<std::string>{"(further output of the import workers dropped)"});
    // A worker started since brings room for its own lines.
    logged.clear();
    diagnostics.allow();
    ASSERT_EQ(::write(diagnostics.writeEnd(), "again\n", 6), 6);
    diagnostics.drain();
    EXPECT_EQ(logged, std::vector<std::string>{"again"});
}

// What a worker starts is in its process group and ends with it, whether it
// is killed with its owner or ends on its own.
TEST_F(ImportWorkersTest, WhatAWorkerStartsEndsWithIt) {
    const fs::path started = folder / "started.txt";
    const fs::path model = tri();
    const struct {
        const char* what;
        std::string script;
        bool dropWorkers;  // the owner goes while the worker runs
    } cases[] = {
        {"killed with its owner", "sleep 600 &\necho $! >> '" + started.string() + "'\nexec sleep 600\n", true},
        {"ended on its own", "sleep 600 &\necho $! >> '" + started.string() + "'\nexit 0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(started);
        {
            ImportWorkers workers;
            workers.settings.program = write("starts.sh", "#!/bin/sh\n" + c.script, true);
            workers.request(ImportJobKind::Mesh, model.string());
            ASSERT_TRUE(eventually([&] { return logged(started).size() == 1; }));
            if (!c.dropWorkers) workers.wait(ImportJobKind::Mesh, model.string());
        }
        const pid_t descendant = logged(started)[0];
        EXPECT_TRUE(eventually([&] { return !alive(descendant); })) << "what the worker started outlived it";
        if (alive(descendant)) ::kill(descendant, SIGKILL);
    }
}

// What the user is told of a worker that ended without an answer to take:
// an answer refused says why; a worker ended on a signal it could have sent
// itself (a broken pipe, or any signal where no filter stops it sending
// them) is not said to be stopped from outside, which trying again would
// not mend.
TEST_F(ImportWorkersTest, AnImportThatEndsWithoutAnAnswerSaysWhy) {
    const fs::path image = write("tiny.png", "not read by a stand-in");
    const fs::path model = tri();
    const struct {
        const char* what;
        std::string script;
        ImportJobKind kind;
        bool filtered;
        std::string refusal;
    } cases[] = {
        {"sends no pixels", "head -c 1 > /dev/null\nexit 0\n", ImportJobKind::Thumbnail, true,
         importAnswerRefused("no pixels came back", image.string())},
        {"is terminated where it may not signal itself", "kill -TERM $$\n", ImportJobKind::Mesh, true,
         importStoppedFromOutside(model.string())},
        {"is terminated where it may signal itself", "kill -TERM $$\n", ImportJobKind::Mesh, false,
         importerEndedOnSignal(SIGTERM, model.string())},
        {"writes to a closed pipe", "kill -PIPE $$\n", ImportJobKind::Mesh, true,
         importerEndedOnSignal(SIGPIPE, model.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportWorkers workers;
        workers.settings.program = write("ends.sh", "#!/bin/sh\n" + c.script, true);
        workers.settings.workersFiltered = c.filtered;
        const std::string path = c.kind == ImportJobKind::Mesh ? model.string() : image.string();
        const FinishedImport done = workers.wait(c.kind, path);
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
        EXPECT_EQ(std::get<ImportFailureText>(done.record).message, c.refusal);
    }
}

// A thumbnail's worker that asks for room for more than a thumbnail (past
// its side, or more than one level) is refused before any memory is made
// for it, the reason said in words; it is answered, so it does not wait out
// its deadline for room that never comes.
TEST_F(ImportWorkersTest, AThumbnailAskingForMoreThanAThumbnailIsRefused) {
    const fs::path image = write("big.png", "not read by a stand-in");
    const struct {
        const char* what;
        SealedDescription asked;
        std::string why;
    } cases[] = {
        {"a texture's whole chain",
         describeSealedTexture(TextureCompression::None, 8192, 8192, 14),
         "an image of 8192 x 8192 pixels, larger than the 128 x 128 asked for"},
        {"one level too wide", describeSealedTexture(TextureCompression::None, 129, 64, 1),
         "an image of 129 x 64 pixels, larger than the 128 x 128 asked for"},
        {"more than one level", describeSealedTexture(TextureCompression::None, 128, 128, 8),
         "an image of 8 levels where 1 were asked for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path request =
            write("request.bin", std::string(reinterpret_cast<const char*>(&c.asked), sizeof c.asked));
        ImportWorkers workers;
        // Asks, waits for the answer, and ends without pixels.
        workers.settings.program =
            write("asks.sh",
                  std::string(kReadsItsJob) + "cat '" + request.string() + "' >&0\nhead -c " +
                      std::to_string(sizeof(SealedDescription)) + " > /dev/null\nexit 0\n",
                  true);
        const FinishedImport done = workers.wait(ImportJobKind::Thumbnail, image.string());
        ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
        EXPECT_EQ(std::get<ImportFailureText>(done.record).message, importAnswerRefused(c.why, image.string()));
    }
}

} // namespace
} // namespace halvek
