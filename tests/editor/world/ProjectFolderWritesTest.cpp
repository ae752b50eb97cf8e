// The editor's writes into a project's folders when others may write them (a
// project made under umask 000): the terrain export, imported copies, the
// scene export and the scene save never follow another user's link, whether
// it stands at the file's name or in place of its folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/bridge/McpOperations.h"
#include "editor/project/SceneExport.h"
#include "editor/world/AssetPlacement.h"
#include "tests/editor/world/WorldFixtures.h"
#include "tests/support/EditorHarness.h"

namespace halvek::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

void handOver(const fs::path& entry) { ASSERT_EQ(::lchown(entry.c_str(), kOtherUser, kOtherUser), 0); }

class ProjectFolderWritesTest : public ::testing::Test {
protected:
    ProjectFolderWritesTest() : umask_(::umask(0)) {
        state().scene = Scene("Level");
        state().selectedEntityId = 0;
        state().scenePath = editor.root() / "scenes" / "level.fwscene";
        // The owner's file that nobody else may read or write.
        fs::create_directories(editor.root() / "private");
        ::chmod((editor.root() / "private").c_str(), 0700);
        writeFile(victim(), "secret");
        ::chmod(victim().c_str(), 0600);
    }
    ~ProjectFolderWritesTest() override { ::umask(umask_); }

    EditorState& state() { return editor.state(); }
    fs::path victim() { return editor.root() / "private" / "secret.txt"; }
    void expectVictimUntouched() {
        EXPECT_EQ(readFile(victim()), "secret");
        EXPECT_EQ(fs::status(victim()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(editor.root() / "private")) ++entries;
        EXPECT_EQ(entries, 1u);
    }

    EditorHarness editor;
    mode_t umask_;
};

// One write of the editor and the file it makes.
struct Write {
    const char* what;
    fs::path (*target)(EditorState&);
    void (*run)(EditorState&);
};

void runOperation(EditorState& state, const char* op, const nlohmann::json& args) {
    try {
        (void)runMcpOperation(state, op, args);
    } catch (const std::exception&) {
        // A refused write is a failure answer; what counts is what was written.
    }
}

const Write kWrites[] = {
    {"terrain export",
     [](EditorState& s) {
         return s.assetRoot / "generated" / ("terrain_" + std::to_string(s.scene.nextEntityId()) + ".obj");
     },
     [](EditorState& s) { runOperation(s, "create_terrain", {{"resolution", 3}}); }},
    {"import", [](EditorState& s) { return s.assetRoot / "imported" / "payload.obj"; },
     [](EditorState& s) {
         writeFile(s.engineRoot / "outside" / "payload.obj", triangleObj());
         runOperation(s, "import_model", {{"path", (s.engineRoot / "outside" / "payload.obj").string()}});
     }},
    {"scene export", [](EditorState& s) { return sceneExportPath(s.engineRoot, s.scene.name()); },
     [](EditorState& s) { exportScene(s); }},
    {"scene save", [](EditorState& s) { return s.scenePath; },
     [](EditorState& s) { runOperation(s, "save_scene", nlohmann::json::object()); }},
};

TEST_F(ProjectFolderWritesTest, AnotherUsersLinkAtTheNameIsReplacedNotFollowed) {
    for (const Write& w : kWrites) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(w.what) + (dangling ? ", link to nothing" : ", link to a file"));
            const fs::path target = w.target(state());
            fs::create_directories(target.parent_path());
            const fs::path pointsTo = dangling ? editor.root() / "private" / "made.txt" : victim();
            fs::create_symlink(pointsTo, target);
            handOver(target);
            w.run(state());
            expectVictimUntouched();
            fs::remove(target);
        }
    }
}

TEST_F(ProjectFolderWritesTest, AnotherUsersLinkInPlaceOfTheFolderStopsTheWrite) {
    for (const Write& w : kWrites) {
        SCOPED_TRACE(w.what);
        const fs::path folder = w.target(state()).parent_path();
        fs::create_directories(folder.parent_path());
        fs::remove_all(folder);
        fs::create_symlink(editor.root() / "private", folder);
        handOver(folder);
        w.run(state());
        expectVictimUntouched();
        fs::remove(folder);
    }
}

// Another user's link, dropped or named for an import, to the owner's private
// model is not read through: nothing of the owner's file lands in the
// project, where its copy could be read by whoever placed the link.
TEST_F(ProjectFolderWritesTest, AnotherUsersLinkToAPrivateModelIsNotImported) {
    const fs::path model = editor.root() / "private" / "model.obj";
    writeFile(model, triangleObj());
    ::chmod(model.c_str(), 0600);
    const fs::path shared = editor.root() / "shared";
    fs::create_directories(shared);
    const fs::path link = shared / "model.obj";
    fs::create_symlink(model, link);
    handOver(link);
    const FileImportResult result = importFile(state(), link);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Not read: " + link.string() + " is a symbolic link to " + model.string() +
                                " owned by user id 65534, not by this user; remove it");
    EXPECT_FALSE(fs::exists(fs::symlink_status(state().assetRoot / "imported" / "model.obj")));
}

// While the import runs, another user flips the imported file's name between
// a file of theirs and a link of theirs to the owner's file: the owner's file
// never changes.
TEST_F(ProjectFolderWritesTest, ImportTargetFlippedBetweenFileAndLink) {
    const fs::path source = editor.root() / "outside" / "payload.obj";
    writeFile(source, triangleObj());
    const fs::path folder = state().assetRoot / "imported";
    fs::create_directories(folder);
    const fs::path target = folder / "payload.obj";

    // The other user's file under the name, their link beside it; the two
    // are swapped back and forth, and the link put back when an import has
    // replaced it.
    const fs::path spare = folder / "payload.spare";
    const auto plantLink = [&] {
        const fs::path link = folder / "link.tmp";
        ::unlink(link.c_str());
        if (::symlink(victim().c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), kOtherUser, kOtherUser) == 0)
            ::rename(link.c_str(), spare.c_str());
    };
    writeFile(target, "planted\n");
    handOver(target);
    plantLink();
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
            struct stat a {}, b {};
            if (n % 8 == 0 && !(::lstat(target.c_str(), &a) == 0 && S_ISLNK(a.st_mode)) &&
                !(::lstat(spare.c_str(), &b) == 0 && S_ISLNK(b.st_mode)))
                plantLink();
        }
    });
    for (int i = 0; i < 1000; ++i) (void)importFile(state(), source);
    stop = true;
    other.join();
    expectVictimUntouched();
}

// The dropped file is opened once and copied from that descriptor: while its
// name flips between a model and a FIFO, no import ever waits on the FIFO.
// (A reader that opened the name again would block until a writer came;
// after a generous deadline one comes, and the wait is counted.)
TEST_F(ProjectFolderWritesTest, ImportCopiesTheFileItJudged) {
    const fs::path source = editor.root() / "outside" / "payload.obj";
    const fs::path spare = editor.root() / "outside" / "payload.spare";
    writeFile(source, triangleObj());
    ASSERT_EQ(::mkfifo(spare.c_str(), 0600), 0);

    // A reader that opens without blocking holds the FIFO for a moment too:
    // imports stop being started well before the deadline, so only one that
    // waits is still open when the writer comes.
    const auto started = std::chrono::steady_clock::now();
    const auto lastImport = started + std::chrono::seconds(8);
    std::atomic<bool> done{false};
    std::atomic<int> releasedReaders{0};
    std::thread other([&] {
        const auto deadline = started + std::chrono::seconds(20);
        while (!done.load(std::memory_order_relaxed)) {
            ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
            if (std::chrono::steady_clock::now() < deadline) continue;
            for (const fs::path& name : {source, spare}) {
                struct stat info {};
                if (::lstat(name.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
                const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++releasedReaders;
                    ::close(fd);
                }
            }
        }
    });
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < lastImport; ++i) (void)importFile(state(), source);
    done = true;
    other.join();
    EXPECT_EQ(releasedReaders.load(), 0);
}

} // namespace
} // namespace halvek::test
