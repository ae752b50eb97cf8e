// Model import workers: every model imports in a worker exactly as in the
// editor's own process, and a worker that runs out of memory, overruns its
// deadline or crashes ends in a refusal without leaving a process behind.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <thread>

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
    };
    const std::vector<Case> cases{
        {"out of memory", {}, 32, 60s, wide, importNeedsMoreMemory(32, wide.string())},
        {"hangs", write("hang.sh", "#!/bin/sh\nexec sleep 600\n", true), 64, 1s, tri, importTookTooLong(1s, tri.string())},
        {"crashes", write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n", true), 64, 60s, tri, importerFailed(tri.string())},
        {"writes nonsense", write("nonsense.sh", "#!/bin/sh\necho nonsense >&3\n", true), 64, 60s, tri,
         importerFailed(tri.string())},
        {"is missing", folder / "no-such-worker", 64, 60s, tri, ""},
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
            const auto started = std::chrono::steady_clock::now();
            const FinishedImport done = workers.wait(ImportJobKind::Mesh, c.model.string());
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
            const std::string& message = std::get<ImportFailureText>(done.record).message;
            if (c.refusal.empty()) {
                EXPECT_TRUE(message.starts_with("model refused: the import worker cannot start")) << message;
            } else {
                EXPECT_EQ(message, c.refusal);
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, c.deadline + 30s);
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
        EXPECT_EQ(std::get<ImportFailureText>(hung.record).message, importTookTooLong(1s, tri.string()));
    }
    EXPECT_TRUE(noChildLeft());
}

} // namespace
} // namespace halvek
