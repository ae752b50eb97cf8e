// Which recovery files are offered: those of every scene of a project,
// beside it or in the recovery folder, newer than the scene's file or kept
// for later, within the search's bounds.
#include "editor/commands/SceneRecovery.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A project folder with a scene file an hour old, and files written
// `minutes` after it.
class RecoverySearchTest : public testing::Test {
protected:
    RecoverySearchTest() : state_("XDG_STATE_HOME", (dir_.path() / "state").string()) {}

    fs::path scene(const std::string& relative) {
        const fs::path path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        test::writeFile(path, "FWSCENE 7\n");
        fs::last_write_time(path, sceneTime_);
        return path;
    }
    fs::path file(const std::string& relative, int minutes) {
        const fs::path path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        test::writeFile(path, relative);
        fs::last_write_time(path, sceneTime_ + std::chrono::minutes(minutes));
        return path;
    }
    static std::vector<fs::path> paths(const std::vector<FoundRecovery>& found) {
        std::vector<fs::path> out;
        for (const FoundRecovery& f : found) out.push_back(f.path);
        return out;
    }

    TempDir dir_;
    ScopedEnv state_;
    fs::file_time_type sceneTime_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST(SceneRecoveryNames, OnlyARecoveryFilesNameCounts) {
    const struct {
        const char* name;
        bool isRecovery;
    } cases[] = {
        {"sceneB.recovery-20261216-101500.fwscene", true},
        {"sceneB.recovery-20261216-101500-12.fwscene", true},
        {"a.recovery-x.recovery-20261216-101500.fwscene", true},
        {"sceneB.fwscene", false},
        {".recovery-20261216-101500.fwscene", false},           // no scene's name
        {"sceneB.recovery-2026121-101500.fwscene", false},       // a short date
        {"sceneB.recovery-20261216-101500-.fwscene", false},
        {"sceneB.recovery-20261216-101500-2b.fwscene", false},
        {"sceneB.recovery-notes.fwscene", false},
        {"sceneB.recovery-20261216-101500.fwscene.origin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRecoveryFileName(c.name), c.isRecovery) << c.name;
}

// Every scene of the project is looked at, not only the starter: its newer
// copies beside it and those in the recovery folder whose note names it.
// Older copies, copies of scenes outside the project and names that only
// look like one are not offered.
TEST_F(RecoverySearchTest, EveryScenesNewerCopiesAreFoundWhereverItLies) {
    (void)scene("assets/scenes/sceneB.fwscene");
    (void)scene("games/demo/levels/L1.fwscene");
    (void)scene("outside/X.fwscene");
    const fs::path b = file("assets/scenes/sceneB.recovery-20261216-101000.fwscene", 10);
    const fs::path bNewest = file("assets/scenes/sceneB.recovery-20261216-102000.fwscene", 20);
    (void)file("assets/scenes/sceneB.recovery-20261216-090000.fwscene", -10);
    (void)file("assets/scenes/sceneB.recovery-later.fwscene", 20);
    const fs::path level = file("games/demo/levels/L1.recovery-20261216-101000.fwscene", 10);
    (void)file("outside/X.recovery-20261216-101000.fwscene", 10);
    fs::create_symlink(b, dir_.path() / "assets/scenes/sceneB.recovery-20261216-103000.fwscene");

    // Scenes whose folder others may change keep their copies in the
    // recovery folder, with a note naming them.
    const auto sharedScene = [&](const std::string& relative) {
        const fs::path path = scene(relative);
        EXPECT_EQ(::chmod(path.parent_path().c_str(), 0777), 0);
        const RecoveryWrite written = writeRecoveryFile(path, "kept", std::time(nullptr));
        EXPECT_TRUE(written.ok && !written.notBeside.empty()) << written.reason;
        return written.path;
    };
    const fs::path inState = sharedScene("assets/shared/S.fwscene");
    (void)sharedScene("outside/shared/T.fwscene");

    const std::vector<fs::path> folders{dir_.path() / "assets", dir_.path() / "games",
                                        dir_.path() / "assets" / "scenes"};
    const RecoverySearch search = findProjectRecoveryFiles(folders);
    EXPECT_TRUE(search.stoppedIn.empty());
    EXPECT_EQ(paths(search.found), (std::vector<fs::path>{bNewest, b, inState, level}));
    for (const FoundRecovery& copy : search.found) {
        EXPECT_FALSE(copy.kept);
        EXPECT_EQ(copy.note.empty(), copy.path != inState) << copy.path;
    }
    EXPECT_EQ(search.found[0].scene, dir_.path() / "assets/scenes/sceneB.fwscene");
    EXPECT_EQ(search.found[2].scene, dir_.path() / "assets/shared/S.fwscene");

    // One scene's own, as opening it finds them.
    EXPECT_EQ(paths(findRecoveryFiles(dir_.path() / "assets/scenes/sceneB.fwscene")),
              (std::vector<fs::path>{bNewest, b}));
    EXPECT_EQ(paths(findRecoveryFiles(dir_.path() / "assets/shared/S.fwscene")), std::vector<fs::path>{inState});
}

// A large project folder is not read whole: the search stops at its limit
// of entries and depth, and says where.
TEST_F(RecoverySearchTest, TheSearchKeepsToItsBounds) {
    (void)scene("assets/a/b/c/deep.fwscene");
    const fs::path deep = file("assets/a/b/c/deep.recovery-20261216-101000.fwscene", 10);
    for (int i = 0; i < 20; ++i) (void)file("assets/many/" + std::to_string(i) + ".png", 0);
    const std::vector<fs::path> folders{dir_.path() / "assets"};

    EXPECT_EQ(paths(findProjectRecoveryFiles(folders).found), std::vector<fs::path>{deep});
    EXPECT_TRUE(findProjectRecoveryFiles(folders, RecoverySearchLimits{100, 2}).found.empty());
    const RecoverySearch cut = findProjectRecoveryFiles(folders, RecoverySearchLimits{10, 12});
    EXPECT_EQ(cut.stoppedIn, dir_.path() / "assets");
}

// "Keep it for later" holds whatever is saved meanwhile: a kept copy older
// than its scene is still offered (as kept) until it is opened or deleted;
// the record takes any name, and forgets files removed by hand.
TEST_F(RecoverySearchTest, AKeptCopyIsOfferedUntilOpenedOrDeleted) {
    const fs::path sceneB = scene("assets/sceneB.fwscene");
    const fs::path copy = file("assets/sceneB.recovery-20261216-101000.fwscene", 10);
    const fs::path odd = file("assets/sceneB.recovery-20261216-101000-2.fwscene", 10);
    const fs::path oddName = dir_.path() / "assets" / "odd\x1b]0;x\a\nname";
    fs::create_directories(oddName);
    const fs::path oddCopy = oddName / "sceneC.recovery-20261216-101000.fwscene";
    fs::rename(odd, oddCopy);

    ASSERT_EQ(setRecoveryKept(copy, true), "");
    ASSERT_EQ(setRecoveryKept(oddCopy, true), "");
    EXPECT_EQ(keptRecoveryFiles(), (std::vector<fs::path>{copy, oddCopy}));
    struct stat info {};
    ASSERT_EQ(::stat((dir_.path() / "state" / "halvek" / "recovery").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The scene saved after the copy: offered still, as kept.
    fs::last_write_time(sceneB, sceneTime_ + std::chrono::minutes(30));
    std::vector<FoundRecovery> found = findRecoveryFiles(sceneB);
    ASSERT_EQ(paths(found), std::vector<fs::path>{copy});
    EXPECT_TRUE(found[0].kept);
    // Also by the search at start, also when the scene's file is gone.
    fs::remove(sceneB);
    found = findProjectRecoveryFiles({dir_.path() / "assets"}).found;
    EXPECT_EQ(paths(found), (std::vector<fs::path>{oddCopy, copy}));

    // Opened (or deleted): no longer kept, and the older copy is not offered.
    test::writeFile(sceneB, "FWSCENE 7\n");
    ASSERT_EQ(setRecoveryKept(copy, false), "");
    EXPECT_TRUE(findRecoveryFiles(sceneB).empty());
    // A file removed by hand leaves the record with the next write.
    fs::remove(oddCopy);
    ASSERT_EQ(setRecoveryKept(copy, true), "");
    EXPECT_EQ(keptRecoveryFiles(), std::vector<fs::path>{copy});
}

} // namespace
} // namespace halvek
