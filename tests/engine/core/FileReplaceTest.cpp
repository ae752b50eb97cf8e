// Replacing a file flushes the finished temporary file before the rename makes
// it the target, and the folder after it; a file that cannot be flushed fails
// the save, a folder that cannot be flushed is logged. A umask that takes the
// owner's write bit still lets a save through.
#include "engine/core/FileReplace.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// What an open descriptor names.
fs::path pathOf(int fd) {
    char buffer[PATH_MAX] = {};
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? fs::path(std::string(buffer, static_cast<std::size_t>(length))) : fs::path();
}

// One flush as the save asked for it.
struct Flushed {
    bool folder = false;
    fs::path path;
    std::string content;        // the flushed file's, empty for the folder
    std::string targetContent;  // what the target held at that moment
};

TEST(FileReplace, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    struct Case {
        const char* what;
        int fileError;    // errno the file's flush fails with, 0: it succeeds
        int folderError;  // the same for the folder's flush
        bool saved;
        const char* reason;  // the failure's reason when not saved
        bool logged;         // a line about the folder on the error stream
    };
    const Case cases[] = {
        {"both flushed", 0, 0, true, "", false},
        {"the file cannot be flushed", EIO, 0, false, "flush failed: Input/output error", false},
        {"the folder cannot be flushed", 0, EIO, true, "", true},
        {"a file system that cannot flush at all", EINVAL, EINVAL, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "level.fwscene";
        writeFile(target, "old");
        std::vector<Flushed> flushed;
        const DiskFlush flush = [&](int fd) {
            struct stat info {};
            ::fstat(fd, &info);
            Flushed f;
            f.folder = S_ISDIR(info.st_mode);
            f.path = pathOf(fd);
            if (!f.folder) f.content = readFile(f.path);
            f.targetContent = readFile(target);
            flushed.push_back(f);
            const int error = f.folder ? c.folderError : c.fileError;
            if (error == 0) return 0;
            errno = error;
            return -1;
        };

        ::testing::internal::CaptureStderr();
        const FileReplaceResult result = replaceFile(target, [](std::ostream& out) { out << "new"; }, flush);
        const std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(result.status == FileReplaceStatus::Ok, c.saved);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(readFile(target), c.saved ? "new" : "old");
        ASSERT_GE(flushed.size(), 1u);
        // The temporary file, whole, while the target still holds the old content.
        EXPECT_FALSE(flushed[0].folder);
        EXPECT_EQ(flushed[0].path.parent_path(), fs::canonical(dir.path()));
        EXPECT_EQ(flushed[0].content, "new");
        EXPECT_EQ(flushed[0].targetContent, "old");
        if (c.saved) {
            // Then the folder, once the new file carries the target's name.
            ASSERT_EQ(flushed.size(), 2u);
            EXPECT_TRUE(flushed[1].folder);
            EXPECT_EQ(flushed[1].path, fs::canonical(dir.path()));
            EXPECT_EQ(flushed[1].targetContent, "new");
        } else {
            EXPECT_EQ(flushed.size(), 1u);
        }
        EXPECT_EQ(log.find("[Files] Cannot flush folder " + dir.path().string()) != std::string::npos, c.logged)
            << log;
        // No temporary file is left beside the target either way.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 1u);
    }
}

// Under umask 0222 the temporary file is created read-only; its flush must
// not need to open it for writing again. Runs in a child process as another
// user, since the tests run as root and root may open any file for writing.
TEST(FileReplace, SavesUnderAUmaskThatTakesTheOwnersWriteBit) {
    constexpr uid_t kUser = 4321;
    TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
    const fs::path target = dir / "level.fwscene";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
        ::umask(0222);
        const FileReplaceResult result = replaceFile(target, [](std::ostream& out) { out << "saved"; });
        ::_exit(result.status == FileReplaceStatus::Ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(target), "saved");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
}

// Under umask 000 a project's folders are open to everybody, who may plant
// links in them. A save follows only this user's links: another user's link
// at the target is replaced, never written through, and one on the way to the
// folder stops the save, named.
TEST(FileReplace, FollowsOnlyThisUsersLinks) {
    struct Case {
        const char* what;
        const char* ownLink;      // at, below the test folder, a link of this user to `linkTo`...
        const char* foreignLink;  // ...or another user's
        const char* linkTo;       // below the test folder
        const char* saved;        // the file that gets the new content, nullptr: the save fails
        const char* reason;       // the failure's reason after the test folder's path, when it fails
    };
    const Case cases[] = {
        {"another user's link to a file", nullptr, "shared/level.fwscene", "private/secret.txt",
         "shared/level.fwscene", nullptr},
        {"another user's link to nothing", nullptr, "shared/level.fwscene", "private/made.txt", "shared/level.fwscene",
         nullptr},
        {"another user's link as the folder", nullptr, "shared", "private", nullptr,
         "/shared is a symbolic link to <dir>/private owned by user id 65534, not by this user; remove it"},
        {"this user's link to a file", "shared/level.fwscene", nullptr, "private/secret.txt", "private/secret.txt",
         nullptr},
        {"this user's link as the folder", "shared", nullptr, "private", "private/level.fwscene", nullptr},
    };
    const mode_t umask = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
        writeFile(dir / "private" / "secret.txt", "secret");
        ASSERT_EQ(::chmod((dir / "private" / "secret.txt").c_str(), 0600), 0);
        ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
        const char* at = c.ownLink ? c.ownLink : c.foreignLink;
        fs::remove(dir / at);
        fs::create_symlink(dir / c.linkTo, dir / at);
        if (c.foreignLink) {
            ASSERT_EQ(::lchown((dir / at).c_str(), 65534, static_cast<gid_t>(-1)), 0);
        }

        const FileReplaceResult result =
            replaceFile(dir / "shared" / "level.fwscene", [](std::ostream& out) { out << "new"; });
        if (c.saved) {
            EXPECT_EQ(result.status, FileReplaceStatus::Ok) << result.reason;
            EXPECT_EQ(readFile(dir / c.saved), "new");
        } else {
            EXPECT_EQ(result.status, FileReplaceStatus::WriteFailed);
            std::string reason = std::string("Not written: ") + dir.path().string() + c.reason;
            reason.replace(reason.find("<dir>"), 5, dir.path().string());
            EXPECT_EQ(result.reason, reason);
        }
        // Another user's link is never written through and leaves nothing behind where it points.
        if (c.foreignLink) {
            EXPECT_EQ(readFile(dir / "private" / "secret.txt"), "secret");
            EXPECT_EQ(fs::status(dir / "private" / "secret.txt").permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_FALSE(fs::exists(dir / "private" / "made.txt"));
            EXPECT_FALSE(fs::exists(dir / "private" / "level.fwscene"));
            if (c.saved) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.saved)));
            }
        } else {
            // This user's link stays a link.
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / at)));
        }
    }
    ::umask(umask);
}

// A save never puts a file in place of a device, FIFO or socket, whether it
// stands at the name or at the end of this user's own link: renaming over a
// link to /dev/zero once took the device from the whole machine.
TEST(FileReplace, NeverReplacesWhatIsNotAFile) {
    const struct {
        const char* what;
        bool throughOwnLink;
    } cases[] = {{"a FIFO at the name", false}, {"this user's link to a FIFO", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        const fs::path saved = c.throughOwnLink ? dir / "halvek_editor.ini" : dir / "pipe";
        if (c.throughOwnLink) fs::create_symlink(dir / "pipe", saved);

        const FileReplaceResult result = replaceFile(saved, [](std::ostream& out) { out << "new"; });
        EXPECT_EQ(result.status, FileReplaceStatus::WriteFailed);
        EXPECT_NE(result.reason.find("not a regular file"), std::string::npos) << result.reason;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "pipe")));
        if (c.throughOwnLink) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(saved)));
        }
    }
}

// The temporary file is made afresh, never opened through a name someone
// planted: another user's link at the very name the next save picks (learnt
// from the save before it) neither redirects the save nor stops it.
TEST(FileReplace, ALinkAtTheNextTemporaryNameIsNotWrittenThrough) {
    TempDir dir;
    const mode_t umask = ::umask(0);
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
    ::umask(umask);
    writeFile(dir / "secret.txt", "secret");
    ASSERT_EQ(::chmod((dir / "secret.txt").c_str(), 0600), 0);
    const fs::path target = dir / "shared" / "halvek_editor.ini";

    fs::path temporary;
    const DiskFlush learn = [&](int fd) {
        if (temporary.empty()) temporary = pathOf(fd);
        return 0;
    };
    ASSERT_EQ(replaceFile(target, [](std::ostream& out) { out << "first"; }, learn).status, FileReplaceStatus::Ok);
    // "<target>.<salt>-<n>.tmp": the next save takes n + 1.
    const std::string name = temporary.filename().string();
    const std::size_t dash = name.rfind('-');
    ASSERT_NE(dash, std::string::npos) << name;
    const unsigned next = static_cast<unsigned>(std::stoul(name.substr(dash + 1))) + 1;
    const fs::path planted = dir / "shared" / (name.substr(0, dash + 1) + std::to_string(next) + ".tmp");
    fs::create_symlink(dir / "secret.txt", planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, static_cast<gid_t>(-1)), 0);

    const FileReplaceResult result = replaceFile(target, [](std::ostream& out) { out << "second"; });
    EXPECT_EQ(result.status, FileReplaceStatus::Ok) << result.reason;
    EXPECT_EQ(readFile(target), "second");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(readFile(dir / "secret.txt"), "secret");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
}

// A file written in place of another has that file's rights from the moment
// it exists: the flush sees the temporary file, whole, with them already. A
// new file follows the umask; the editor's own settings never get group or
// others' write, whatever the file they replace or the umask allowed.
TEST(FileReplace, ANewFileHasItsRightsFromItsFirstMoment) {
    struct Case {
        const char* what;
        int previous;  // the replaced file's rights, -1: none there
        mode_t umask;
        bool settings;  // replaceSettingsFile
        mode_t rights;  // while flushed and after
    };
    const Case cases[] = {
        {"a private file", 0600, 022, false, 0600},
        {"a private file under an open umask", 0600, 0, false, 0600},
        {"a file others may read", 0644, 022, false, 0644},
        {"a shared file under a closed umask", 0664, 077, false, 0664},
        {"a read-only file", 0400, 022, false, 0400},
        {"a new file", -1, 022, false, 0644},
        {"a new file under a closed umask", -1, 077, false, 0600},
        {"a new file under an open umask", -1, 0, false, 0666},
        {"settings under an open umask", -1, 0, true, 0644},
        {"settings replacing a file everybody may write", 0666, 022, true, 0644},
        {"private settings", 0600, 0, true, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "level.fwscene";
        if (c.previous >= 0) {
            writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.previous)), 0);
        }
        const mode_t umask = ::umask(c.umask);
        std::vector<mode_t> seen;
        const DiskFlush flush = [&](int fd) {
            struct stat info {};
            ::fstat(fd, &info);
            if (S_ISREG(info.st_mode)) seen.push_back(info.st_mode & 07777);
            return 0;
        };
        const auto body = [](std::ostream& out) { out << "new"; };
        const FileReplaceResult result =
            c.settings ? replaceSettingsFile(target, body) : replaceFile(target, body, flush);
        ::umask(umask);
        ASSERT_EQ(result.status, FileReplaceStatus::Ok) << result.reason;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.rights);
        if (!c.settings) {
            EXPECT_EQ(seen, std::vector<mode_t>{c.rights});
        }
    }
}

// A new file never takes a name that is taken, not even one taken between
// the check and the rename: here another user's link appears under the first
// name while the file is flushed. It takes the next name, leaving the link
// as it was; with every name taken it fails and leaves nothing behind. Its
// rights are exactly the ones asked for, whatever the umask.
TEST(FileReplace, ANewFileTakesTheNextNameWhenItsNameIsTakenMeanwhile) {
    const auto nameFor = [](int n) { return "level.recovery" + (n > 1 ? "-" + std::to_string(n) : "") + ".fwscene"; };
    struct Case {
        const char* what;
        int takenBefore;  // names 1..n taken before the write
        int takenMeanwhile;  // names up to n taken while it is flushed
        int expected;     // the name taken, 0: none
    };
    const Case cases[] = {
        {"free", 0, 0, 1},
        {"the first name taken meanwhile", 0, 1, 2},
        {"the first two taken, one meanwhile", 1, 2, 3},
        {"every name taken", kNewFileNameAttempts, kNewFileNameAttempts, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        writeFile(dir / "secret.txt", "secret");
        const auto take = [&](int upTo) {
            for (int n = 1; n <= upTo; ++n) {
                const fs::path at = dir / nameFor(n);
                if (fs::exists(fs::symlink_status(at))) continue;
                fs::create_symlink(dir / "secret.txt", at);
                ::lchown(at.c_str(), 65534, static_cast<gid_t>(-1));
            }
        };
        take(c.takenBefore);
        const DiskFlush flush = [&](int fd) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) take(c.takenMeanwhile);
            return 0;
        };
        const mode_t umask = ::umask(077);
        const NewFile written = writeNewFile(dir.path(), nameFor, "unsaved work", 0640, flush);
        ::umask(umask);
        if (c.expected == 0) {
            EXPECT_EQ(written.result.status, FileReplaceStatus::WriteFailed);
            EXPECT_NE(written.result.reason.find("is taken"), std::string::npos) << written.result.reason;
        } else {
            ASSERT_EQ(written.result.status, FileReplaceStatus::Ok) << written.result.reason;
            EXPECT_EQ(written.path, dir / nameFor(c.expected));
            EXPECT_EQ(readFile(written.path), "unsaved work");
            EXPECT_EQ(fs::status(written.path).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        // Every taken name still holds its link; nothing else is left.
        std::size_t links = 0;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (fs::is_symlink(entry.symlink_status())) {
                ++links;
            } else {
                ++files;
            }
        }
        EXPECT_EQ(links, static_cast<std::size_t>(std::max(c.takenBefore, c.takenMeanwhile)));
        EXPECT_EQ(files, c.expected == 0 ? 1u : 2u);
        EXPECT_EQ(readFile(dir / "secret.txt"), "secret");
    }
}

// A staged copy holds the bytes of the size judged, never what the source
// grew to since, and fewer only where it shrank; a copy stopped part way, or
// one that fails, leaves nothing in the folder. The copy is a new data file
// of this user, whatever the source's rights (a set-uid one here).
TEST(FileReplace, AStagedCopyHoldsTheSizeJudgedAndLeavesNothingWhenStopped) {
    const TempDir dir;
    const std::string content(3u << 20, 'x');
    writeFile(dir.path() / "source.bin", content);
    const FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor source(::open((dir.path() / "source.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid() && source.valid());
    ASSERT_EQ(::fchmod(source.get(), 04755), 0);
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    struct Case {
        const char* name;
        std::uint64_t judged;
        std::uint64_t stopAfter;  // the progress says stop once this many bytes are in
        std::string copied;       // empty: nothing left
    };
    const Case cases[] = {
        {"grew since it was judged", 1u << 20, UINT64_MAX, content.substr(0, 1u << 20)},
        {"shrank since it was judged", 5u << 20, UINT64_MAX, content},
        {"stopped part way", 3u << 20, 1, ""},
        {"empty", 0, UINT64_MAX, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StagedCopy staged = stageCopy(folder.get(), "copy.bin", source.get(), c.judged,
                                            [&](std::uint64_t done) { return done < c.stopAfter; });
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (c.copied.empty() && c.judged > 0) {
            EXPECT_EQ(staged.result.status, FileReplaceStatus::WriteFailed);
            EXPECT_EQ(staged.result.reason, "cancelled");
            EXPECT_EQ(names, std::vector<std::string>{"source.bin"});
            continue;
        }
        ASSERT_EQ(staged.result.status, FileReplaceStatus::Ok) << staged.result.reason;
        EXPECT_EQ(names, (std::vector<std::string>{staged.temporary, "source.bin"}));
        EXPECT_EQ(readFile(dir.path() / staged.temporary), c.copied);
        EXPECT_EQ(staged.bytes, c.copied.size());
        struct stat info {};
        ASSERT_EQ(::stat((dir.path() / staged.temporary).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~umaskNow);
        EXPECT_EQ(info.st_ino, staged.inode);
        fs::remove(dir.path() / staged.temporary);
    }

}

// What runs that ended left part way is removed, whatever its age or name;
// this run's own temporaries, one another run holds while it writes, and
// anything that is not such a regular file stay. Below the folder only as
// deep as asked.
TEST(FileReplace, LeftTemporariesOfEndedRunsAreRemoved) {
    const TempDir dir;
    writeFile(dir.path() / "source.bin", "bytes");
    const FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor source(::open((dir.path() / "source.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid() && source.valid());
    // This run's: staged and not yet in place.
    const StagedCopy ours = stageCopy(folder.get(), "ours.bin", source.get(), 5, {});
    ASSERT_EQ(ours.result.status, FileReplaceStatus::Ok);
    for (const char* name : {"a.bin.7-1.tmp", "held.bin.7-2.tmp", "a.bin.fresh.tmp", "sub/b.bin.9-3.tmp",
                             "sub/deeper/c.bin.9-4.tmp", "notes.txt"})
        writeFile(dir.path() / name, "left");
    fs::create_symlink(dir.path() / "notes.txt", dir.path() / "link.bin.7-5.tmp");
    // Another run still writing it holds it locked.
    const FileDescriptor held(::open((dir.path() / "held.bin.7-2.tmp").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    const auto tree = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(dir.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case {
        const char* name;
        int depth;  // -1: this folder alone
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"this folder",
         -1,
         {"a.bin.fresh.tmp", "held.bin.7-2.tmp", "link.bin.7-5.tmp", "notes.txt", ours.temporary, "source.bin",
          "sub/b.bin.9-3.tmp", "sub/deeper/c.bin.9-4.tmp"}},
        {"one level below",
         1,
         {"a.bin.fresh.tmp", "held.bin.7-2.tmp", "link.bin.7-5.tmp", "notes.txt", ours.temporary, "source.bin",
          "sub/deeper/c.bin.9-4.tmp"}},
        {"all below",
         8,
         {"a.bin.fresh.tmp", "held.bin.7-2.tmp", "link.bin.7-5.tmp", "notes.txt", ours.temporary, "source.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.depth < 0) {
            removeLeftTemporaries(folder.get());
        } else {
            removeLeftTemporariesBelow(folder.get(), c.depth);
        }
        std::vector<std::string> left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(tree(), left);
    }
}


} // namespace
} // namespace halvek
