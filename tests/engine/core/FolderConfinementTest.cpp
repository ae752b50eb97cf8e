// Where a path really leads once its symbolic links are followed, and the
// check that keeps a write inside its folder.
#include "engine/core/FolderConfinement.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// root/box/ a real folder with a file, root/outside/ a folder beside it, and
// links in the box that lead in every direction.
class FolderConfinementTest : public ::testing::Test {
protected:
    FolderConfinementTest() {
        // The temp folder is made canonical so that the expected paths, built from root_, compare
        // equal to results in which every link has been resolved, even when the temp folder itself
        // is reached through a link.
        root_ = fs::canonical(dir_.path());
        // Writing the file also creates box and box/sub, which the links below need as their
        // folders.
        test::writeFile(root_ / "box" / "sub" / "kept.txt", "k");
        fs::create_directories(root_ / "outside");
        // A relative target resolves against the link's own folder, box, so this points to
        // root/outside/new.txt, which does not exist.
        fs::create_symlink("../outside/new.txt", root_ / "box" / "dangling-out");
        fs::create_symlink(root_ / "outside", root_ / "box" / "folder-out");
        fs::create_symlink("sub/kept.txt", root_ / "box" / "in");
        fs::create_symlink("sub/missing.txt", root_ / "box" / "dangling-in");
        // chain1 leads to chain2, then to folder-out/x, and so to root/outside/x, which is outside
        // the box.
        fs::create_symlink("chain2", root_ / "box" / "chain1");
        fs::create_symlink("folder-out/x", root_ / "box" / "chain2");
        // A link that names itself can never resolve; the cases expect an empty path for it.
        fs::create_symlink("loop", root_ / "box" / "loop");
        // sub/up leads back to box, so sub/up/in reaches box/in and then sub/kept.txt.
        fs::create_symlink("..", root_ / "box" / "sub" / "up");
    }
    test::TempDir dir_;
    fs::path root_;
};

TEST_F(FolderConfinementTest, LinksAreFollowedEvenWhenTheyDangle) {
    const fs::path box = root_ / "box";
    const struct {
        fs::path in;
        fs::path out;
    } cases[] = {
        {box / "sub" / "kept.txt", box / "sub" / "kept.txt"},
        {box / "sub" / "new" / "deeper.txt", box / "sub" / "new" / "deeper.txt"},
        {box / "dangling-out", root_ / "outside" / "new.txt"},
        {box / "folder-out" / "a.txt", root_ / "outside" / "a.txt"},
        {box / "in", box / "sub" / "kept.txt"},
        {box / "dangling-in", box / "sub" / "missing.txt"},
        {box / "chain1", root_ / "outside" / "x"},
        {box / "sub" / "up" / "in", box / "sub" / "kept.txt"},
        {box / "folder-out" / ".." / "box" / "." / "in", box / "sub" / "kept.txt"},
        {box / "loop", fs::path()},
    };
    // Streaming c.in names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(followEveryLink(c.in), c.out) << c.in;
}

TEST_F(FolderConfinementTest, OnlyTargetsThatLandBelowTheFolderPass) {
    const fs::path box = root_ / "box";
    const struct {
        fs::path target;
        bool inside;
    } cases[] = {
        {box / "sub" / "kept.txt", true},  {box / "new.txt", true},          {box / "in", true},
        {box / "dangling-in", true},       {box / "dangling-out", false},    {box / "folder-out" / "a", false},
        {box / "chain1", false},           {box / "loop", false},            {box / ".." / "box2" / "a", false},
        {box, false},                      {box / "sub" / "up" / "..", false},
    };
    for (const auto& c : cases) {
        if (c.inside) {
            EXPECT_NO_THROW(requireTargetInside(box, c.target)) << c.target;
        } else {
            EXPECT_THROW(requireTargetInside(box, c.target), std::runtime_error) << c.target;
        }
    }
    // A folder reached through a link is judged where it really is.
    EXPECT_NO_THROW(requireTargetInside(box / "folder-out", root_ / "outside" / "a.txt"));
    // A trailing slash on the folder is still accepted.
    EXPECT_TRUE(liesBelow(box.string() + "/", box / "a"));
    // root/boxes begins with the same text as root/box but is a sibling folder, not a folder below
    // it.
    EXPECT_FALSE(liesBelow(box, root_ / "boxes" / "a"));
    // The message names the target as it was given, not where the link leads.
    try {
        requireTargetInside(box, box / "dangling-out");
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Not written: " + (box / "dangling-out").string() + " leads outside " +
                                             box.string());
    }
}

} // namespace
} // namespace halvek
