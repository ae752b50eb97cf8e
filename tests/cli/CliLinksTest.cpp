// halvek-cli's scene commands meet another user's links as the editor does:
// one to this user's private scene in a shared folder is neither read nor
// written through, and creating a scene through another user's folder link
// makes no folder before it is refused.
#include <filesystem>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/CliIo.h"
#include "cli/SceneCommands.h"
#include "tests/support/TempDir.h"

namespace halvek::cli {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kOther = 4321;

// A link of user 4321 at `at` to `to`.
void plantLink(const fs::path& to, const fs::path& at) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), kOther, static_cast<gid_t>(-1)), 0);
}

// The shared folder is sticky, or open to all without the sticky bit (where
// the system itself would follow the link).
constexpr mode_t kSharedModes[] = {01777, 0777};

TEST(CliLinks, AnotherUsersLinkToAPrivateSceneIsNeitherReadNorWritten) {
    for (const mode_t sharedMode : kSharedModes) {
        SCOPED_TRACE(sharedMode);
        test::TempDir dir;
        const fs::path mine = dir / "mine.fwscene";
        std::ostringstream out, err;
        ASSERT_EQ(cmdSceneCreate(mine.string(), "Private", {out, err}), kExitOk) << err.str();
        ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
        const std::string before = test::readFile(mine);
        const fs::path shared = dir / "shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), sharedMode), 0);
        const fs::path link = shared / "Starter.fwscene";
        plantLink(mine, link);

        for (const char* command : {"list", "add"}) {
            SCOPED_TRACE(command);
            std::ostringstream o, e;
            const int code = std::string(command) == "list" ? cmdSceneList(link.string(), false, {o, e})
                                                            : cmdSceneAdd(link.string(), "Leak", {o, e});
            EXPECT_EQ(code, kExitFailure);
            EXPECT_EQ(o.str(), "");
            EXPECT_NE(e.str().find(link.string() + " is a symbolic link to " + mine.string() +
                                   " owned by user id 4321, not by this user; remove it"),
                      std::string::npos)
                << e.str();
        }
        EXPECT_EQ(test::readFile(mine), before);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::status(mine).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(CliLinks, CreatingThroughAnotherUsersFolderLinkMakesNoFolder) {
    for (const mode_t sharedMode : kSharedModes) {
        SCOPED_TRACE(sharedMode);
        test::TempDir dir;
        const fs::path mine = dir / "mine";
        ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
        const fs::path shared = dir / "shared";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), sharedMode), 0);
        plantLink(mine, shared / "project");

        std::ostringstream out, err;
        EXPECT_EQ(cmdSceneCreate((shared / "project" / "levels" / "one" / "s.fwscene").string(), "S", {out, err}),
                  kExitFailure);
        EXPECT_NE(err.str().find("owned by user id 4321, not by this user"), std::string::npos) << err.str();
        EXPECT_TRUE(fs::is_empty(mine));
    }
}

}  // namespace
}  // namespace halvek::cli
