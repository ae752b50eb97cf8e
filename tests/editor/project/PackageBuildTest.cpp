// The packaging worker end to end against stand-in build and package scripts
// that print the progress markers, record the arguments they got and exit
// with a chosen code. Hostile folder names must reach them byte for byte and
// never run as shell code.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "editor/project/PackageCommand.h"
#include "editor/project/PackageWindow.h"
#include "editor/state/EditorState.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Build script: each marker waits for its "go" file so the test can look at
// the window in between.
constexpr const char* kBuildScript = R"(#!/bin/bash
gate() { for i in $(seq 1 9000); do [ -e "gates/go$1" ] && return 0; sleep 0.01; done; exit 99; }
echo "[Windows] Configure"; gate 1
echo "[Windows] Build Release"; gate 2
echo "[Windows] CTest"; gate 3
echo "WINDOWS_ENGINE_OK"; gate 4
)";

// Package script: records its arguments (NUL-separated), prints its markers
// and exits with the code in exit_code.
constexpr const char* kPackageScript = R"(import os, sys, time
with open("args.bin", "wb") as f:
    f.write(b"\0".join(os.fsencode(a) for a in sys.argv[1:]))
def gate(n):
    for _ in range(9000):
        if os.path.exists("gates/go%d" % n):
            return
        time.sleep(0.01)
    sys.exit(98)
print("[Package] Destination", flush=True); gate(5)
if "--no-zip" not in sys.argv:
    print("[Package] Compressing ZIP", flush=True); gate(6)
code = int(open("exit_code").read())
if code == 0:
    print("[Package] DONE", flush=True)
sys.exit(code)
)";

void makeExecutable(const fs::path& file) {
    ::chmod(file.c_str(), 0755);
}

class PackageBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // A source folder whose own name would run code if it were not quoted.
        source_ = dir_.path() / "src $(touch canary) 'it''s' `touch canary`";
        fs::create_directories(source_ / "scripts");
        fs::create_directories(source_ / "gates");
        test::writeFile(source_ / "scripts" / "build-windows-from-wsl.sh", kBuildScript);
        makeExecutable(source_ / "scripts" / "build-windows-from-wsl.sh");
        test::writeFile(source_ / "scripts" / "package-ferrowind-windows.py", kPackageScript);
        test::writeFile(source_ / "exit_code", "0");
        ::setenv("HALVEK_PACKAGE_SOURCE_DIR", source_.c_str(), 1);
        ::unsetenv("HALVEK_PACKAGE_LOG");
    }
    void TearDown() override { ::unsetenv("HALVEK_PACKAGE_SOURCE_DIR"); }

    void open(int gate) { test::writeFile(source_ / "gates" / ("go" + std::to_string(gate)), ""); }

    // Runs frames until the window shows `text`, or for 90 s (a login shell
    // can take seconds to start on a loaded machine).
    std::string frameUntil(test::EditorHarness& editor, const std::string& text) {
        std::string shown;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            shown = editor.ui().frame([&] { drawPackageWindow(editor.state()); });
            if (test::shows(shown, text)) return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "never showed " << text << ":\n" << shown;
        return shown;
    }

    void finish(test::EditorHarness& editor) { editor.state().packageBuild.join(); }

    void expectNoCanary() {
        for (const fs::path& folder : {fs::current_path(), source_, dir_.path(), editorRoot_}) {
            EXPECT_FALSE(fs::exists(folder / "canary")) << folder;
        }
    }

    test::TempDir dir_;
    fs::path source_;
    fs::path editorRoot_;
};

TEST_F(PackageBuild, HostileTargetReachesTheScriptAndProgressFollowsTheMarkers) {
    test::EditorHarness editor;
    editorRoot_ = editor.root();
    EditorState& state = editor.state();
    const std::string target = (dir_.path() / "out 'q' \"d\" $HOME `touch canary` ; \\ $(touch canary)").string();
    state.packageBuild.targetFolder = target;
    state.packageBuild.includeFsr = false;
    state.packageWindowOpen = true;
    state.showOutput = false;

    startEditorPackageBuild(state);
    EXPECT_TRUE(state.packageBuild.running.load() || state.packageBuild.finished.load());
    EXPECT_TRUE(state.showOutput);
    EXPECT_EQ(state.statusText, "Balení hry běží na pozadí...");
    EXPECT_EQ(state.packageBuild.logPath, editor.root() / "runtime" / "package" / "package.log");

    struct Step {
        const char* marker;
        float progress;
    };
    const Step steps[] = {{"[Windows] Configure", 0.12f},     {"[Windows] Build Release", 0.28f},
                          {"[Windows] CTest", 0.52f},         {"WINDOWS_ENGINE_OK", 0.70f},
                          {"[Package] Destination", 0.78f},   {"[Package] Compressing ZIP", 0.92f}};
    int gate = 1;
    for (const Step& step : steps) {
        const std::string shown = frameUntil(editor, step.marker);
        EXPECT_TRUE(test::shows(shown, "BUILD PROBÍHÁ...")) << step.marker;
        EXPECT_TRUE(test::shows(shown, "Kompilace / balení...")) << step.marker;
        EXPECT_FLOAT_EQ(state.packageBuild.log.progress(), step.progress) << step.marker;
        open(gate++);
    }
    const std::string shown = frameUntil(editor, "HOTOVO");
    EXPECT_TRUE(test::shows(shown, "[Editor Package] SUCCESS")) << shown;
    EXPECT_TRUE(test::shows(shown, "Hotovo")) << shown;
    EXPECT_FLOAT_EQ(state.packageBuild.log.progress(), 1.0f);
    EXPECT_EQ(state.packageBuild.exitCode.load(), 0);
    finish(editor);

    const std::string expectedArgs = std::string("--output") + '\0' + target + '\0' + "--plugins" + '\0' + "nvidia.dlss";
    EXPECT_EQ(test::readFile(source_ / "args.bin"), expectedArgs);
    expectNoCanary();
}

TEST_F(PackageBuild, FailureShowsTheExitStatusAndNoZipIsPassed) {
    for (int gate = 1; gate <= 6; ++gate) open(gate);
    test::writeFile(source_ / "exit_code", "3");
    test::EditorHarness editor;
    editorRoot_ = editor.root();
    EditorState& state = editor.state();
    state.packageBuild.targetFolder = dir_.path() / "out";
    state.packageBuild.includeFsr = false;
    state.packageBuild.includeDlss = false;
    state.packageBuild.makeZip = false;
    state.packageWindowOpen = true;
    // A log file named by the setting.
    const fs::path log = dir_.path() / "elsewhere.log";
    ::setenv("HALVEK_PACKAGE_LOG", log.c_str(), 1);
    startEditorPackageBuild(state);
    // A second start while the first runs does nothing.
    startEditorPackageBuild(state);

    const std::string shown = frameUntil(editor, "CHYBA (3)");
    EXPECT_FALSE(test::shows(shown, "CHYBA (768)"));
    EXPECT_TRUE(test::shows(shown, "Připraveno")) << shown;
    finish(editor);
    ::unsetenv("HALVEK_PACKAGE_LOG");
    EXPECT_EQ(state.packageBuild.exitCode.load(), 3);
    EXPECT_FALSE(state.packageBuild.running.load());
    EXPECT_TRUE(state.packageBuild.finished.load());
    EXPECT_EQ(test::readFile(source_ / "args.bin"), std::string("--output") + '\0' + (dir_.path() / "out").string() +
                                                       '\0' + "--plugins" + '\0' + '\0' + "--no-zip");
    EXPECT_TRUE(test::shows(test::readFile(log), "[Package] Destination"));
    EXPECT_FALSE(test::shows(test::readFile(log), "Compressing ZIP"));

    // The next start deletes the old log and runs again.
    test::writeFile(source_ / "exit_code", "0");
    startEditorPackageBuild(state);
    frameUntil(editor, "HOTOVO");
    finish(editor);
    EXPECT_EQ(state.packageBuild.exitCode.load(), 0);
}

TEST_F(PackageBuild, ExitCodesOfTheWorker) {
    // Missing scripts end bash with its own status; a log that cannot be
    // opened means the command never started.
    fs::remove_all(source_ / "scripts");
    std::atomic<bool> running{true};
    std::atomic<bool> finished{false};
    std::atomic<std::int32_t> exitCode{0};
    PackageJob job;
    job.sourceFolder = source_.string();
    job.targetFolder = (dir_.path() / "out").string();
    job.logPath = dir_.path() / "worker.log";
    std::thread worker([&] { runEditorPackageBuild(job, running, finished, exitCode); });
    worker.join();
    EXPECT_EQ(exitCode.load(), 127);  // bash: command not found
    EXPECT_FALSE(running.load());
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(test::shows(test::readFile(job.logPath), "[Editor Package] START"));

    job.sourceFolder = (dir_.path() / "missing").string();
    EXPECT_EQ(runPackageCommand(job), 1);  // cd fails

    // The log's missing folders are made; a file where one should be is not.
    test::writeFile(dir_.path() / "a file", "");
    job.logPath = dir_.path() / "a file" / "worker.log";
    EXPECT_EQ(runPackageCommand(job), 127);
    expectNoCanary();
}

} // namespace
} // namespace halvek
