// Saving never reports success for a file that was not written, and a failed
// save leaves the previous file as it was.
#include "engine/scene/SceneFile.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

Scene bigScene(int count) {
    Scene s("Big");
    for (int i = 0; i < count; ++i) s.createEntity("Entity " + std::to_string(i)).mesh.emplace().path = "m.glb";
    return s;
}

std::size_t filesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(SceneSave, CreatesMissingFoldersAndReplacesTheFile) {
    TempDir dir;
    const auto path = dir / "a" / "b" / "level.fwscene";
    saveScene(bigScene(3), path);
    saveScene(Scene("Second"), path);
    EXPECT_EQ(loadScene(path).name(), "Second");
    EXPECT_EQ(filesIn(path.parent_path()), 1u);  // no temporary file left behind
}

TEST(SceneSave, ReplacedFileKeepsItsAccessRights) {
    TempDir dir;
    const auto path = dir / "private.fwscene";
    saveScene(Scene("One"), path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    saveScene(Scene("Two"), path);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(loadScene(path).name(), "Two");
}

TEST(SceneSave, BareFileNameGoesToTheCurrentFolder) {
    TempDir dir;
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    saveScene(Scene("Here"), "here.fwscene");
    fs::current_path(previous);
    EXPECT_EQ(loadScene(dir / "here.fwscene").name(), "Here");
}

TEST(SceneSave, ParentThatIsAFileIsAFilesystemError) {
    TempDir dir;
    writeFile(dir / "plain", "x");
    EXPECT_THROW(saveScene(Scene("s"), dir / "plain" / "s.fwscene"), fs::filesystem_error);
}

TEST(SceneSave, UnwritableFolderIsReportedWithThePath) {
    // Nothing can be created in /proc/self, not even by root.
    const fs::path path = "/proc/self/scene.fwscene";
    try {
        saveScene(Scene("s"), path);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write scene: " + path.string());
    }
}

TEST(SceneSave, FailedRenameKeepsTheTargetAndCleansUp) {
    TempDir dir;
    const auto target = dir / "taken.fwscene";
    fs::create_directory(target);
    writeFile(target / "inside", "keep");
    try {
        saveScene(Scene("s"), target);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write scene: " + target.string() + " (", 0), 0u) << e.what();
    }
    EXPECT_EQ(readFile(target / "inside"), "keep");
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

// A save cut off by a crash leaves its temporary file; the next save of the
// same scene removes it once no save can still be writing it, and touches no
// other file of the folder.
TEST(SceneSave, LaterSaveRemovesTemporariesOfCutOffSaves) {
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool kept;
    };
    using std::chrono::seconds;
    const Case cases[] = {
        {"Starter.fwscene.2711-0.tmp", seconds(120), false},
        {"Starter.fwscene.2711-15.tmp", seconds(3600), false},
        {"Starter.fwscene.2711-1.tmp", seconds(5), true},  // a save may still be writing it
        {"Starter.fwscene.tmp", seconds(120), true},
        {"Starter.fwscene.27a1-0.tmp", seconds(120), true},
        {"Starter.fwscene.2711-.tmp", seconds(120), true},
        {"Starter.fwscene.2711-0.tmp.bak", seconds(120), true},
        {"Starter.fwscene.bak", seconds(120), true},
        {"Other.fwscene.2711-0.tmp", seconds(120), true},
        {"XStarter.fwscene.2711-0.tmp", seconds(120), true},
        {"Starter.fwscene~2711-0.tmp", seconds(120), true},  // another scene's name
    };
    TempDir dir;
    const auto path = dir / "Starter.fwscene";
    saveScene(Scene("Before"), path);
    const auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        writeFile(dir / c.name, "cut off");
        fs::last_write_time(dir / c.name, now - c.age);
    }
    // Only regular files beside the target: not a folder, a link or a file
    // in a folder below.
    fs::create_directory(dir / "Starter.fwscene.1-1.tmp");
    fs::create_symlink(dir / "Other.fwscene.2711-0.tmp", dir / "Starter.fwscene.1-2.tmp");
    fs::create_directory(dir / "sub");
    writeFile(dir / "sub" / "Starter.fwscene.1-3.tmp", "x");
    for (const char* name : {"Starter.fwscene.1-1.tmp", "sub/Starter.fwscene.1-3.tmp"})
        fs::last_write_time(dir / name, now - seconds(120));

    saveScene(Scene("After"), path);

    EXPECT_EQ(loadScene(path).name(), "After");
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "Starter.fwscene.1-1.tmp"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "Starter.fwscene.1-2.tmp")));
    EXPECT_TRUE(fs::exists(dir / "sub" / "Starter.fwscene.1-3.tmp"));
}

// Saving through a symbolic link replaces the file the link points to and
// keeps the link; the temporary file lies beside the real file.
TEST(SceneSave, SymbolicLinksAreFollowedToTheirTarget) {
    struct Case {
        const char* name;
        fs::path link;        // relative to the test folder
        fs::path pointsTo;    // as stored in the link
        fs::path realFile;    // the file that must end with the scene
        bool realExists;      // written before the save
    };
    TempDir dir;
    fs::create_directories(dir / "store");
    fs::create_directories(dir / "links");
    const std::vector<Case> cases = {
        {"absolute link", "links/abs.fwscene", dir / "store/abs.fwscene", "store/abs.fwscene", true},
        {"relative link to another folder", "links/rel.fwscene", "../store/rel.fwscene", "store/rel.fwscene", true},
        {"link to a link", "links/chain.fwscene", "rel.fwscene", "store/rel.fwscene", true},
        {"dangling link", "links/new.fwscene", "../store/new.fwscene", "store/new.fwscene", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.realExists) saveScene(Scene("Before"), dir / c.realFile);
        fs::create_symlink(c.pointsTo, dir / c.link);
        saveScene(Scene(c.name), dir / c.link);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / c.link)));
        EXPECT_EQ(fs::read_symlink(dir / c.link), c.pointsTo);
        EXPECT_EQ(loadScene(dir / c.realFile).name(), c.name);
    }
    for (const auto& e : fs::directory_iterator(dir / "store")) EXPECT_TRUE(fs::is_regular_file(e.symlink_status()));
    for (const auto& e : fs::directory_iterator(dir / "links")) EXPECT_TRUE(fs::is_symlink(e.symlink_status()));
    EXPECT_EQ(filesIn(dir / "store"), 3u);  // abs, rel, new: no temporary files
}

TEST(SceneSave, LinkLoopFailsAndKeepsTheLinks) {
    TempDir dir;
    fs::create_symlink("b.fwscene", dir / "a.fwscene");
    fs::create_symlink("a.fwscene", dir / "b.fwscene");
    try {
        saveScene(Scene("s"), dir / "a.fwscene");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write scene: " + (dir / "a.fwscene").string() +
                                             " (too many levels of symbolic links)");
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "a.fwscene")));
    EXPECT_EQ(filesIn(dir.path()), 2u);
}

// A write that runs out of space (here: over the file size limit) must throw
// and leave the previous scene readable.
TEST(SceneSave, WriteFailureKeepsThePreviousFile) {
    TempDir dir;
    const auto path = dir / "level.fwscene";
    saveScene(Scene("Old"), path);
    const std::string before = readFile(path);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    std::string message;
    try {
        saveScene(bigScene(2000), path);
    } catch (const std::runtime_error& e) {
        threw = true;
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(message, "Cannot write scene: " + path.string() + " (write failed)");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

} // namespace
} // namespace halvek
