// The editor's watchdog and its recovery files: which stalls end the run,
// what it says, where the scene goes, and that nothing is written over.
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/app/FrameWatchdog.h"
#include "editor/app/SceneRecovery.h"
#include "engine/core/GpuWaitWatch.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

using test::TempDir;

constexpr std::int64_t kSecond = 1'000'000'000;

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

    endings_.clear();
    const auto missing = dir_.path() / "gone" / "level.fwscene";
    make(RecoverySnapshot{missing, "FWSCENE 7\n"});
    EXPECT_TRUE(checkAt(40 * kSecond));
    EXPECT_EQ(endings_, std::vector<int>{kGpuStallExitCode});
    EXPECT_NE(said_.find("[Editor] The open scene could not be written to " + (dir_.path() / "gone").string()),
              std::string::npos)
        << said_;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gone"));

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

// A loaded machine is not a stuck GPU: the limit grows with the run queue
// beyond one process per core, up to its cap.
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
    EXPECT_EQ(recoveryPathFor(scene, when), dir.path() / "Starter.recovery-20261215-144000.fwscene");
    test::writeFile(dir.path() / "Starter.recovery-20261215-144000.fwscene", "earlier");
    test::writeFile(dir.path() / "Starter.recovery-20261215-144000-2.fwscene", "earlier too");
    EXPECT_EQ(recoveryPathFor(scene, when), dir.path() / "Starter.recovery-20261215-144000-3.fwscene");
    const RecoveryWrite written = writeRecoveryFile(scene, "FWSCENE 7\n", when);
    ASSERT_TRUE(written.ok) << written.reason;
    EXPECT_EQ(written.path, dir.path() / "Starter.recovery-20261215-144000-3.fwscene");
    EXPECT_EQ(test::readFile(dir.path() / "Starter.recovery-20261215-144000.fwscene"), "earlier");
    EXPECT_EQ(recoveryPathFor("", when), std::filesystem::path("Untitled.recovery-20261215-144000.fwscene"));
}

} // namespace
} // namespace halvek
