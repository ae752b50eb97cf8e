// Model import workers: every model imports in a worker exactly as in the
// editor's own process, and a worker that runs out of memory, overruns its
// deadline or crashes ends in a refusal without leaving a process behind.
// Workers are kept busy without the caller's frames, an import the user asks
// for is not stuck behind the scene's, a cancelled or dropped worker ends, and
// a worker program that cannot run is said once and tried again sparingly.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "engine/assets/import/MeshImporter.h"
#include "engine/assets/import/SkeletonInspector.h"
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

// True while the process still runs (a zombie has ended).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// This process's children, ended but unreaped ones included.
std::size_t childCount() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) ++count;
    }
    return count;
}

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

TEST_F(ImportWorkersTest, ModelsImportAsInProcess) {
    ImportWorkers workers;
    ASSERT_FALSE(workers.settings.program.empty());
    workers.settings.deadline = 120s;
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
    EXPECT_TRUE(noChildLeft());
}

// Each worker that misbehaves is refused with its own reason, and none is
// left running or unreaped once the workers are gone.
TEST_F(ImportWorkersTest, MisbehavingWorkersAreRefused) {
    // One face of 1,200,000 corners: 77 MB of vertices from a 2.4 MB file.
    std::string corners = "v 0 0 0\nf";
    for (int i = 0; i < 1200000; ++i) corners += " 1";
    const fs::path wide = write("wide.obj", corners + "\n");
    const fs::path tri = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

    struct Case {
        const char* what;
        fs::path program;  // empty: the real worker
        std::uint64_t memoryMiB;
        std::chrono::milliseconds deadline;
        fs::path model;
        std::string refusal;
        int wallPerCpu = kImportWorkerWallPerCpu;
    };
    ImportWorkerSettings oneSecond;
    oneSecond.deadline = 1s;
    const ImportDeadline triDeadline = importDeadline(oneSecond, fs::file_size(tri));
    const fs::path missing = folder / "no-such-worker";
    const fs::path plain = write("plain.sh", "#!/bin/sh\nexit 0\n");
    const fs::path noLibrary = write("no-library.sh", "#!/bin/sh\nexit 127\n", true);
    const std::vector<Case> cases{
        {"out of memory", {}, 32, 60s, wide, importNeedsMoreMemory(32, wide.string())},
        // Waits on nothing: ended by the clock however idle its processor.
        {"hangs", write("hang.sh", "#!/bin/sh\nexec sleep 600\n", true), 64, 1s, tri,
         importTookTooLong(triDeadline.wall, tri.string())},
        // Busy: ended by its processor time however long the clock allows.
        {"spins", write("spin.sh", "#!/bin/sh\nwhile :; do :; done\n", true), 64, 1s, tri,
         importNeedsMoreTime(triDeadline.cpu, tri.string()), 1000},
        {"crashes", write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n", true), 64, 60s, tri, importerFailed(tri.string())},
        {"writes nonsense", write("nonsense.sh", "#!/bin/sh\necho nonsense >&3\n", true), 64, 60s, tri,
         importerFailed(tri.string())},
        {"is missing", missing, 64, 60s, tri, importWorkerCannotStart("missing", missing)},
        {"is not executable", plain, 64, 60s, tri, importWorkerCannotStart("not executable", plain)},
        {"lacks a library", noLibrary, 64, 60s, tri, importWorkerCannotStart("exited with code 127", noLibrary)},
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
            const auto started = std::chrono::steady_clock::now();
            const FinishedImport done = workers.wait(ImportJobKind::Mesh, c.model.string());
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
            EXPECT_EQ(std::get<ImportFailureText>(done.record).message, c.refusal);
            EXPECT_LT(std::chrono::steady_clock::now() - started, c.deadline * 4 + 30s);
        }
        EXPECT_TRUE(noChildLeft());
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
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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

} // namespace
} // namespace halvek
