// The editor's watchdog and its recovery files: which stalls end the run,
// what it says, where the scene goes, and that nothing is written over.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor/app/FrameWatchdog.h"
#include "editor/commands/SceneRecovery.h"
#include "engine/core/GpuWaitWatch.h"
#include "tests/platform/net/OtherUser.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::ScopedEnv;
using test::TempDir;

constexpr std::int64_t kSecond = 1'000'000'000;

// The names of a folder's entries, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t rightsOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The process-wide wait record, cleared around each case.
class Watchdog : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        GpuWaitState& s = gpuWaitState();
        s.waitingSinceNs = 0;
        s.waitingFor = nullptr;
        s.stopRequested = false;
        s.stopRequestedAtNs = 0;
    }

    // A watchdog whose ending is recorded, over a scene at `scenePath`.
    FrameWatchdog& make(std::optional<RecoverySnapshot> snapshot) {
        watchdog_.emplace([this](int code) { endings_.push_back(code); }, [] { return kGpuStallLimit; });
        snapshot_ = std::move(snapshot);
        // Not started: the cases call check() themselves.
        source_ = [this] { return snapshot_; };
        return *watchdog_;
    }
    // check() with the recorded source, stderr captured.
    bool checkAt(std::int64_t now) {
        testing::internal::CaptureStderr();
        watchdog_->start(source_);
        const bool ended = watchdog_->check(now);
        watchdog_.reset();  // joins the thread
        said_ = testing::internal::GetCapturedStderr();
        return ended;
    }

    TempDir dir_;
    std::optional<FrameWatchdog> watchdog_;
    std::optional<RecoverySnapshot> snapshot_;
    RecoverySource source_;
    std::vector<int> endings_;
    std::string said_;
};

TEST_F(Watchdog, StallsAndStopRequestsEndTheRunWithTheSceneBesideItsFile) {
    const std::int64_t now = 1000 * kSecond;
    struct Case {
        const char* name;
        std::int64_t waitingSince;  // 0: no wait
        bool stop;
        std::int64_t stopAt;
        bool ends;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a present stuck for the limit", now - 30 * kSecond, false, 0, true,
         "[Editor] The GPU has not finished a frame for 30 s (waiting in present); ending the editor\n"},
        {"a wait just under the limit", now - 30 * kSecond + 1, false, 0, false, ""},
        {"no wait at all", 0, false, 0, false, ""},
        {"SIGTERM the loop did not see for 5 s", 0, true, now - 5 * kSecond, true,
         "[Editor] SIGTERM: the frame in progress did not end within 5 s; ending the editor\n"},
        {"SIGTERM a moment ago", now - kSecond, true, now - kSecond, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        TempDir dir;
        const auto scene = dir.path() / "level.fwscene";
        test::writeFile(scene, "FWSCENE 7\nname=saved\n");
        endings_.clear();
        make(RecoverySnapshot{scene, "FWSCENE 7\nname=unsaved\n"});
        gpuWaitState().waitingFor = "present";
        gpuWaitState().waitingSinceNs = c.waitingSince;
        gpuWaitState().stopRequested = c.stop;
        gpuWaitState().stopRequestedAtNs = c.stopAt;
        EXPECT_EQ(checkAt(now), c.ends);
        EXPECT_EQ(test::readFile(scene), "FWSCENE 7\nname=saved\n");
        std::vector<std::filesystem::path> recoveries;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path() != scene) recoveries.push_back(entry.path());
        }
        if (!c.ends) {
            EXPECT_TRUE(endings_.empty());
            EXPECT_TRUE(recoveries.empty());
            EXPECT_EQ(said_, "");
            continue;
        }
        EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
        ASSERT_EQ(recoveries.size(), 1u);
        EXPECT_EQ(test::readFile(recoveries[0]), "FWSCENE 7\nname=unsaved\n");
        EXPECT_EQ(recoveries[0].filename().string().rfind("level.recovery-", 0), 0u) << recoveries[0];
        EXPECT_EQ(said_, c.message + "[Editor] The open scene was written to " + recoveries[0].string() + "\n");
    }
}

TEST_F(Watchdog, ASceneThatCannotBeTakenOrWrittenIsSaidAndTheRunStillEnds) {
    gpuWaitState().waitingFor = "fence";
    gpuWaitState().waitingSinceNs = kSecond;

    make(std::nullopt);  // the main thread keeps the scene's lock
    EXPECT_TRUE(checkAt(40 * kSecond));
    EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
    EXPECT_NE(said_.find("[Editor] No recovery file: the frame holding the scene did not return\n"),
              std::string::npos)
        << said_;

    // Neither beside its file nor in the recovery folder.
    endings_.clear();
    const auto missing = dir_.path() / "gone" / "level.fwscene";
    const ScopedEnv state("XDG_STATE_HOME", (dir_.path() / "no-such-folder" / "state").string());
    ASSERT_EQ(::mkdir((dir_.path() / "no-such-folder").c_str(), 0755), 0);
    test::writeFile(dir_.path() / "no-such-folder" / "state", "a file, not a folder");
    make(RecoverySnapshot{missing, "FWSCENE 7\n"});
    EXPECT_TRUE(checkAt(40 * kSecond));
    EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
    EXPECT_NE(said_.find("[Editor] The open scene could not be written to " +
                         (dir_.path() / "no-such-folder" / "state" / "halvek" / "recovery").string()),
              std::string::npos)
        << said_;
    EXPECT_NE(said_.find(missing.string() + " is not there; "), std::string::npos) << said_;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gone"));
    std::filesystem::remove_all(dir_.path() / "no-such-folder");

    // Torn down: the run still ends, without a file.
    endings_.clear();
    make(RecoverySnapshot{dir_.path() / "level.fwscene", "FWSCENE 7\n"});
    testing::internal::CaptureStderr();
    watchdog_->start(source_);
    watchdog_->forgetDocument();
    EXPECT_TRUE(watchdog_->check(40 * kSecond));
    watchdog_.reset();
    said_ = testing::internal::GetCapturedStderr();
    EXPECT_NE(said_.find("[Editor] No recovery file: the editor was already closing its scene\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// A stall over a scene that holds nothing its file does not writes no copy
// (the next start would ask about work that was never lost); one with
// unsaved work in a folder whose name holds control characters names the
// copy with them escaped, on one line.
TEST_F(Watchdog, OnlyUnsavedWorkIsCopiedAndItsNameIsPrintedEscaped) {
    struct Case {
        const char* name;
        std::string folder;
        bool unsaved;
        std::string said;  // after "[Editor] ", with <dir> for the folder's escaped path
    };
    const std::vector<Case> cases = {
        {"nothing unsaved", "plain", false, "No recovery file: level.fwscene holds no unsaved changes\n"},
        {"unsaved, a name with ESC and a line feed", "a\x1b]0;x\anext\n[Editor] forged", true,
         "The open scene was written to <dir>/level.recovery-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        const std::filesystem::path folder = dir_.path() / c.folder;
        std::filesystem::create_directories(folder);
        const auto scene = folder / "level.fwscene";
        test::writeFile(scene, "FWSCENE 7\n");
        endings_.clear();
        make(RecoverySnapshot{scene, c.unsaved ? "FWSCENE 7\nname=unsaved\n" : ""});
        gpuWaitState().waitingFor = "fence";
        gpuWaitState().waitingSinceNs = kSecond;
        EXPECT_TRUE(checkAt(40 * kSecond));
        EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
        EXPECT_EQ(namesIn(folder).size(), c.unsaved ? 2u : 1u) << said_;
        std::string expected = "[Editor] " + c.said;
        if (const std::size_t at = expected.find("<dir>"); at != std::string::npos)
            expected.replace(at, 5, dir_.path().string() + "/a\\u001b]0;x\\u0007next\\n[Editor] forged");
        EXPECT_NE(said_.find(expected), std::string::npos) << said_;
        // Every message is a line of its own: no control character but the line feeds ending them.
        for (const char ch : said_) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << said_;
        EXPECT_EQ(std::count(said_.begin(), said_.end(), '\n'), 2) << said_;
    }
}

// A loaded machine is not a stuck GPU: the limit grows with the run queue
// beyond one process per core, up to its cap.
// SIGTERM and SIGHUP set the stop request and say which came; a SIGHUP the
// process was started ignoring (nohup) stays ignored. Each case in a child
// process of its own, since handlers and the request are the process's.
TEST(StopSignals, SetTheStopRequestUnlessStartedIgnoringTheHangUp) {
    struct Case {
        int signal;
        bool ignoredAtStart;
        bool stops;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, false, true, "SIGTERM"}, Case{SIGHUP, false, true, "SIGHUP"},
                         Case{SIGHUP, true, false, ""}}) {
        SCOPED_TRACE(c.signal);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignoredAtStart) ::signal(SIGHUP, SIG_IGN);
            installStopSignals();
            ::raise(c.signal);
            const bool stopped = gpuWaitState().stopRequested.load();
            const bool named = !c.stops || std::string(stopSignalName()) == c.name;
            ::_exit(stopped == c.stops && named ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(GpuStallLimit, GrowsWithTheLoadBeyondTheCores) {
    struct Case {
        double load;
        unsigned cores;
        long long seconds;
    };
    const std::vector<Case> cases = {
        {0.0, 8, 30},  {7.9, 8, 30},   {8.0, 8, 30},     {16.0, 8, 60}, {12.5, 2, 188},
        {1e6, 8, 300}, {4.0, 0, 30},   {std::nan(""), 8, 30}, {-3.0, 8, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gpuStallLimitFor(c.load, c.cores).count(), c.seconds) << c.load << " on " << c.cores;
    }
}

TEST_F(Watchdog, AWaitWithinTheLoadedLimitGoesOn) {
    const std::int64_t now = 1000 * kSecond;
    gpuWaitState().waitingFor = "present";
    gpuWaitState().waitingSinceNs = now - 59 * kSecond;
    watchdog_.emplace([this](int code) { endings_.push_back(code); }, [] { return std::chrono::seconds(60); });
    source_ = [] { return std::optional<RecoverySnapshot>(); };
    EXPECT_FALSE(checkAt(now));
    watchdog_.emplace([this](int code) { endings_.push_back(code); }, [] { return std::chrono::seconds(60); });
    EXPECT_TRUE(checkAt(now + kSecond));
    EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
    EXPECT_NE(said_.find("[Editor] The GPU has not finished a frame for 60 s (waiting in present)"), std::string::npos)
        << said_;
}

TEST(SceneRecovery, NamesAreFreshBesideTheScene) {
    TempDir dir;
    const std::time_t when = 1'797'345'600;  // 2026-12-15 14:40:00 UTC
    const auto scene = dir.path() / "Starter.fwscene";
    test::writeFile(scene, "FWSCENE 7\n");
    EXPECT_EQ(recoveryPathFor(scene, when), dir.path() / "Starter.recovery-20261215-144000.fwscene");
    test::writeFile(dir.path() / "Starter.recovery-20261215-144000.fwscene", "earlier");
    // The first name taken: the second is "-2".
    EXPECT_EQ(recoveryPathFor(scene, when), dir.path() / "Starter.recovery-20261215-144000-2.fwscene");
    const RecoveryWrite second = writeRecoveryFile(scene, "second", when);
    ASSERT_TRUE(second.ok) << second.reason;
    EXPECT_EQ(second.path, dir.path() / "Starter.recovery-20261215-144000-2.fwscene");
    EXPECT_EQ(test::readFile(second.path), "second");
    std::filesystem::remove(second.path);
    test::writeFile(dir.path() / "Starter.recovery-20261215-144000-2.fwscene", "earlier too");
    EXPECT_EQ(recoveryPathFor(scene, when), dir.path() / "Starter.recovery-20261215-144000-3.fwscene");
    const RecoveryWrite written = writeRecoveryFile(scene, "FWSCENE 7\n", when);
    ASSERT_TRUE(written.ok) << written.reason;
    EXPECT_EQ(written.path, dir.path() / "Starter.recovery-20261215-144000-3.fwscene");
    EXPECT_EQ(test::readFile(dir.path() / "Starter.recovery-20261215-144000.fwscene"), "earlier");
    EXPECT_EQ(recoveryPathFor("", when), std::filesystem::path("Untitled.recovery-20261215-144000.fwscene"));
}

// At the next start a scene's recovery files written after its file are
// found, newest first: beside it, and in the recovery folder only those whose
// note names this very file. Older files, other scenes' files, links and
// (as root can show) files of another user are not offered.
TEST(SceneRecovery, TheNextStartFindsTheScenesOwnNewerFiles) {
    namespace fs = std::filesystem;
    TempDir dir;
    const ScopedEnv env("XDG_STATE_HOME", (dir.path() / "state").string());
    const fs::path scene = dir.path() / "Starter.fwscene";
    test::writeFile(scene, "FWSCENE 7\n");
    const fs::file_time_type sceneWritten = fs::last_write_time(scene) - std::chrono::hours(1);
    fs::last_write_time(scene, sceneWritten);
    const auto file = [&](const std::string& name, int minutes) {
        const fs::path path = dir.path() / name;
        test::writeFile(path, name);
        fs::last_write_time(path, sceneWritten + std::chrono::minutes(minutes));
        return path;
    };
    (void)file("Starter.recovery-20261215-130000.fwscene", -5);
    const fs::path newer = file("Starter.recovery-20261215-141000.fwscene", 10);
    const fs::path newest = file("Starter.recovery-20261215-142000.fwscene", 20);
    (void)file("Other.recovery-20261215-142000.fwscene", 20);
    (void)file("Starter.fwscene.bak", 20);
    fs::create_symlink(newest, dir.path() / "Starter.recovery-20261215-143000.fwscene");
    if (::geteuid() == 0) {
        const fs::path foreign = file("Starter.recovery-20261215-144000.fwscene", 30);
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    }

    // A scene of the same name whose folder others may change: its recovery
    // goes to the recovery folder, with the note naming it.
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const fs::path sharedScene = shared / "Starter.fwscene";
    test::writeFile(sharedScene, "FWSCENE 7\n");
    fs::last_write_time(sharedScene, sceneWritten);
    const RecoveryWrite kept = writeRecoveryFile(sharedScene, "kept", std::time(nullptr));
    ASSERT_TRUE(kept.ok) << kept.reason;
    ASSERT_FALSE(kept.notBeside.empty());
    EXPECT_EQ(test::readFile(recoveryOriginNote(kept.path)), sharedScene.string());

    const auto paths = [](const std::vector<FoundRecovery>& found) {
        std::vector<fs::path> out;
        for (const FoundRecovery& f : found) out.push_back(f.path);
        return out;
    };
    EXPECT_EQ(paths(findRecoveryFiles(scene)), (std::vector<fs::path>{newest, newer}));
    const std::vector<FoundRecovery> forShared = findRecoveryFiles(sharedScene);
    ASSERT_EQ(paths(forShared), std::vector<fs::path>{kept.path});
    EXPECT_EQ(forShared[0].note, recoveryOriginNote(kept.path));
    // Once the scene is saved after them, none is newer.
    fs::last_write_time(scene, sceneWritten + std::chrono::hours(2));
    EXPECT_TRUE(findRecoveryFiles(scene).empty());
    EXPECT_TRUE(findRecoveryFiles(dir.path() / "missing.fwscene").empty());
    EXPECT_TRUE(findRecoveryFiles({}).empty());
}

// The editor's own way out writes the recovery after the watchdog ended the
// run too: the scene is still written once, not twice.
TEST_F(Watchdog, TheSceneIsWrittenOnceWhateverAsksForIt) {
    const auto scene = dir_.path() / "level.fwscene";
    test::writeFile(scene, "FWSCENE 7\nname=saved\n");
    make(RecoverySnapshot{scene, "FWSCENE 7\nname=unsaved\n"});
    gpuWaitState().waitingFor = "present";
    gpuWaitState().waitingSinceNs = kSecond;
    testing::internal::CaptureStderr();
    watchdog_->start(source_);
    EXPECT_TRUE(watchdog_->check(40 * kSecond));
    watchdog_->saveRecovery();
    watchdog_.reset();
    said_ = testing::internal::GetCapturedStderr();
    const std::vector<std::string> names = namesIn(dir_.path());
    ASSERT_EQ(names.size(), 2u) << said_;
    EXPECT_EQ(names[0], "level.fwscene");
    EXPECT_EQ(test::readFile(dir_.path() / names[1]), "FWSCENE 7\nname=unsaved\n");
    const std::string written = "[Editor] The open scene was written to ";
    EXPECT_EQ(said_.find(written), said_.rfind(written)) << said_;
}

// A recovery copy has the rights of the scene it copies, whatever the umask:
// a private scene's unsaved work is never readable by others.
TEST(SceneRecovery, KeepsTheRightsOfTheScene) {
    struct Case {
        mode_t scene;
        mode_t umask;
    };
    const Case cases[] = {{0600, 022}, {0600, 0}, {0640, 077}, {0644, 022}, {0664, 0}};
    const std::time_t when = 1'797'345'600;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scene) + " under umask " + std::to_string(c.umask));
        TempDir dir;
        const auto scene = dir.path() / "level.fwscene";
        test::writeFile(scene, "FWSCENE 7\n");
        ASSERT_EQ(::chmod(scene.c_str(), c.scene), 0);
        const mode_t umask = ::umask(c.umask);
        const RecoveryWrite written = writeRecoveryFile(scene, "unsaved", when);
        ::umask(umask);
        ASSERT_TRUE(written.ok) << written.reason;
        EXPECT_EQ(written.path.parent_path(), dir.path());
        EXPECT_EQ(rightsOf(written.path), c.scene);
    }
}

// Where the recovery cannot stay beside the scene it goes to this user's
// recovery folder, owner-only, and says why; the name it is given is
// absolute. Run as a second user: root may write any folder.
TEST(SceneRecovery, GoesToTheRecoveryFolderWhenBesideTheSceneIsImpossible) {
    if (!test::canActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kUser = 4321;
    struct Case {
        const char* what;
        const char* scene;  // below the test folder; "" for a scene never saved
        mode_t folderMode;  // the scene's folder's
        uid_t folderOwner;  // 0: the user's own
        bool sceneFile;     // the scene has its file
        const char* why;    // in the reason it is not beside
    };
    const Case cases[] = {
        {"a scene never saved", "", 0755, 0, false, "the scene was never saved"},
        {"a scene whose folder is gone", "gone/level.fwscene", 0755, 0, false, "gone/level.fwscene is not there"},
        {"a folder this user cannot write", "closed/level.fwscene", 0555, 0, true, "is not writable by this user"},
        {"a folder others may change", "open/level.fwscene", 0777, 0, true,
         "is writable by others without the sticky bit"},
        {"another user's folder", "theirs/level.fwscene", 0775, 65534, true, "belongs to user id 65534"},
    };
    const std::time_t when = 1'797'345'600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chown(dir.path().c_str(), kUser, kUser), 0);
        const auto state = dir.path() / "state";
        const std::string scenePath = *c.scene ? (dir.path() / c.scene).string() : std::string();
        if (c.sceneFile) {
            const auto folder = dir.path() / std::filesystem::path(c.scene).parent_path();
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            test::writeFile(scenePath, "FWSCENE 7\n");
            ASSERT_EQ(::chown(scenePath.c_str(), kUser, kUser), 0);
            ASSERT_EQ(::chmod(scenePath.c_str(), 0640), 0);
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner ? c.folderOwner : kUser, kUser), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        }
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const int code = test::runAsOtherUser(kUser, [&] {
            ::close(pipeEnds[0]);
            const ScopedEnv env("XDG_STATE_HOME", state.string());
            ::umask(0);
            const RecoveryWrite written = writeRecoveryFile(scenePath, "unsaved", when);
            const std::string report = written.path.string() + "\n" + written.notBeside + "\n" + written.reason;
            if (::write(pipeEnds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) return 3;
            return written.ok ? 0 : 1;
        });
        ::close(pipeEnds[1]);
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
        ::close(pipeEnds[0]);
        EXPECT_EQ(code, 0) << report;
        const auto folder = state / "halvek" / "recovery";
        const std::string name = std::string(*c.scene ? "level" : "Untitled") + ".recovery-20261215-144000.fwscene";
        EXPECT_EQ(report.substr(0, report.find('\n')), (folder / name).string()) << report;
        EXPECT_NE(report.find(c.why), std::string::npos) << report;
        EXPECT_EQ(test::readFile(folder / name), "unsaved");
        EXPECT_EQ(rightsOf(folder), 0700u);
        EXPECT_EQ(rightsOf(state / "halvek"), 0700u);
        EXPECT_EQ(rightsOf(folder / name), c.sceneFile ? 0640u : 0600u);
        if (c.sceneFile) {
            EXPECT_EQ(namesIn(std::filesystem::path(scenePath).parent_path()),
                      std::vector<std::string>{"level.fwscene"});
        }
    }
}

// In a sticky folder everybody may write, another user watches for the
// recovery's temporary file and, the moment it appears, puts links of theirs
// under the recovery names (the first one, or every one). The recovery is
// neither lost nor written through a link: it takes a free name beside the
// scene, or the recovery folder when every name is taken, and is private
// from its first moment on, as its scene is.
TEST(SceneRecovery, ARaceForItsNamesWithAnotherUserLosesNothing) {
    if (!test::canActAsOtherUser()) GTEST_SKIP() << "needs root to act as other users";
    constexpr uid_t kOwner = 4321;
    constexpr uid_t kOther = test::kNobodyId;
    const std::time_t when = 1'797'345'600;
    const std::string base = "level.recovery-20261215-144000";
    // Large enough that the write outlasts the other user's reaction.
    const std::string text = "FWSCENE 7\n" + std::string(32u << 20, 'x');
    for (const int namesTaken : {1, 100}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(namesTaken) + " names taken, round " + std::to_string(round));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            const auto shared = dir.path() / "shared";
            ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
            const auto scene = shared / "level.fwscene";
            test::writeFile(scene, "FWSCENE 7\n");
            ASSERT_EQ(::chown(scene.c_str(), kOwner, kOwner), 0);
            ASSERT_EQ(::chmod(scene.c_str(), 0600), 0);
            const auto state = dir.path() / "state";
            ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
            ASSERT_EQ(::chown(state.c_str(), kOwner, kOwner), 0);
            const auto bait = dir.path() / "bait";
            test::writeFile(bait, "theirs");

            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t other = ::fork();
            ASSERT_GE(other, 0);
            if (other == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
                    ::setresuid(kOther, kOther, kOther) != 0)
                    ::_exit(2);
                const int watch = ::inotify_init1(IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch(watch, shared.c_str(), IN_CREATE) < 0) ::_exit(3);
                // Then reports, for each temporary file seen, whether others
                // could read it ('w') or not ('k').
                (void)!::write(ready[1], "r", 1);
                alignas(inotify_event) char events[4096];
                for (;;) {
                    const ssize_t got = ::read(watch, events, sizeof events);
                    if (got <= 0) ::_exit(4);
                    for (char* at = events; at < events + got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(at);
                        at += sizeof(inotify_event) + event->len;
                        const std::string name = event->len ? event->name : "";
                        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
                        struct stat seen {};
                        const bool opened =
                            ::fstatat(AT_FDCWD, (shared / name).c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0;
                        for (int n = 1; n <= namesTaken; ++n) {
                            const std::string taken = base + (n > 1 ? "-" + std::to_string(n) : "") + ".fwscene";
                            (void)::symlink(bait.c_str(), (shared / taken).c_str());
                        }
                        const char verdict = opened && (seen.st_mode & 077) != 0 ? 'w' : 'k';
                        (void)!::write(ready[1], &verdict, 1);
                    }
                }
            }
            ::close(ready[1]);
            char signal = 0;
            ASSERT_EQ(::read(ready[0], &signal, 1), 1);
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            const int code = test::runAsOtherUser(kOwner, [&] {
                const ScopedEnv env("XDG_STATE_HOME", state.string());
                ::umask(022);
                const RecoveryWrite written = writeRecoveryFile(scene, text, when);
                const std::string path = written.path.string() + "\n" + written.reason;
                (void)!::write(report[1], path.data(), path.size());
                return written.ok ? 0 : 1;
            });
            ::close(report[1]);
            std::string said;
            char buffer[4096];
            for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
            ::close(report[0]);
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
            // The other user's verdicts on every temporary file seen: none
            // was open to others.
            std::string verdicts;
            for (ssize_t got; (got = ::read(ready[0], buffer, sizeof buffer)) > 0;) verdicts.append(buffer, got);
            ::close(ready[0]);
            EXPECT_EQ(verdicts.find('w'), std::string::npos);

            ASSERT_EQ(code, 0) << said;
            const std::filesystem::path written = said.substr(0, said.find('\n'));
            struct stat info {};
            ASSERT_EQ(::lstat(written.c_str(), &info), 0) << written;
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, kOwner);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(test::readFile(written), text);
            EXPECT_TRUE(written.parent_path() == shared || written.parent_path() == state / "halvek" / "recovery")
                << written;
            EXPECT_EQ(test::readFile(bait), "theirs");
            EXPECT_EQ(test::readFile(scene), "FWSCENE 7\n");
            for (const std::string& name : namesIn(shared)) {
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                if (shared / name != written && name != "level.fwscene") {
                    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(shared / name))) << name;
                }
            }
        }
    }
}

} // namespace
} // namespace halvek
