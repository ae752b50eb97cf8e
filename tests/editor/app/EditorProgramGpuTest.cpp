// The built halvek-editor end to end on lavapipe under the validation layer,
// run from a temporary packaged folder (executable, shaders/, assets/, docs/,
// samples/): smoke runs, start-up failures, exit codes and the screen layout.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/assets/import/TextureImporter.h"
#include "tests/support/EditorProcess.h"
#include "tests/support/FlatPng.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace halvek {
namespace {

using test::CommandResult;
using test::runCommand;
using test::TempDir;

const std::filesystem::path kBin = std::filesystem::path(halvek::test::binaryDir()) / "bin";

// How long one run may take before it counts as hung. A smoke run takes
// seconds alone, but over a minute under the sanitizers on a loaded machine;
// the test's own time limit (600 s) stays above this.
constexpr int kRunSeconds = 240;

class EditorProgram : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::copy_file(kBin / "halvek-editor", dir_ / "halvek-editor");
        fs::copy(kBin / "shaders", dir_ / "shaders", fs::copy_options::recursive);
        fs::create_directories(dir_ / "assets");
        fs::create_directories(dir_ / "docs");
    }

    // Runs the editor in the folder; stdout and stderr together.
    CommandResult run(const std::string& args, const std::string& env = "") {
        const std::string command = "cd '" + dir_.path().string() + "' && SDL_AUDIODRIVER=dummy " + env +
                                    " timeout " + std::to_string(kRunSeconds) + " ./halvek-editor " + args;
        CommandResult result = runCommand(command, true);
        EXPECT_EQ(result.output.find("Validation Error"), std::string::npos) << result.output;
        return result;
    }

    // The repository's starter scene as the folder's; its path.
    std::filesystem::path copyStarterScene() {
        const std::filesystem::path scene = dir_ / "samples" / "Starter.fwscene";
        std::filesystem::create_directories(scene.parent_path());
        std::filesystem::copy_file(std::filesystem::path(halvek::test::sourceDir()) / "samples" / "Starter.fwscene",
                                   scene);
        return scene;
    }

    // The recovery files beside the starter scene.
    std::vector<std::filesystem::path> starterRecoveries() {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "samples"))
            if (entry.path().filename().string().rfind("Starter.recovery-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    // An entity made by the bridge; true once the title marks the scene changed.
    bool editThroughTheBridge(test::EditorProcess& editor) {
        const std::filesystem::path mcp = dir_ / "runtime" / "mcp";
        test::writeFile(mcp / "add.tmp", R"({"op":"create_entity","args":{"name":"Unsaved Beacon"}})");
        std::filesystem::rename(mcp / "add.tmp", mcp / "inbox" / "add.json");
        for (int i = 0; i < 960 && !editor.waitForExit(0.0); ++i) {
            if (!runCommand("xdotool search --name 'Starter[.]fwscene[*] [|] EDIT' 2>/dev/null").output.empty())
                return true;
            runCommand("sleep 0.25");
        }
        return false;
    }

    TempDir dir_;
};

TEST_F(EditorProgram, SmokeRunEndsAfterNineFramesWithTheBridgeFolders) {
    const CommandResult r = run("--smoke");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "runtime" / "mcp" / "inbox"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "runtime" / "mcp" / "outbox"));
    EXPECT_EQ(r.output.find("starter scene load failed"), std::string::npos) << r.output;
}

TEST_F(EditorProgram, BadStarterHeaderIsReportedAndTheEditorRuns) {
    test::writeFile(dir_ / "samples" / "Starter.fwscene", "FWSCENE 99\n");
    const CommandResult r = run("--smoke");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[Editor] starter scene load failed, using blank scene: Invalid scene header: " +
                            (dir_ / "samples" / "Starter.fwscene").string() + "\n"),
              std::string::npos)
        << r.output;
}

// Settings files that would stop the start: a layout whose table settings
// the UI library would trust (it crashed on them before the first frame) and
// a FIFO in place of the preferences (a blocking read waited for good). The
// editor starts, says what it did not use, and replaces the layout on exit.
TEST_F(EditorProgram, SettingsFilesThatCannotBeUsedNeverStopTheStart) {
    test::writeFile(dir_ / "halvek_layout.ini", "[Table][0x00000001,-2]\n");
    ASSERT_EQ(::mkfifo((dir_ / "halvek_editor.ini").c_str(), 0600), 0);
    const CommandResult r = run("--smoke");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[Editor] The layout " + (dir_ / "halvek_layout.ini").string() +
                            " cannot be used (line 1: a table of -2 columns (1 to 64 can be)); the layout was reset "
                            "to the default\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[Editor] The preferences " + (dir_ / "halvek_editor.ini").string() +
                            " are not a regular file (a FIFO); the defaults are used\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(test::readFile(dir_ / "halvek_layout.ini").find("[Table][0x00000001,-2]"), std::string::npos);
}

TEST_F(EditorProgram, NoDisplayEndsWithTwo) {
    const CommandResult r = run("--smoke", "env -u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(r.exitCode, 2) << r.output;
}

TEST_F(EditorProgram, LiveRenderCheckWithoutAPluginFailsWithNine) {
    const CommandResult r = run("--live-render-smoke");
    EXPECT_EQ(r.exitCode, 9) << r.output;
    EXPECT_NE(r.output.find("[EditorLiveSmoke] runtime FSR enable=FAIL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[EditorLiveSmoke] FAIL no real vendor upscaler dispatch"), std::string::npos);
}

TEST_F(EditorProgram, LiveRenderCheckPassesWithTheTestUpscaler) {
    std::filesystem::copy(std::filesystem::path(halvek::test::binaryDir()) / "tests" / "bin" / "upscaler-host" / "plugins",
                          dir_ / "plugins", std::filesystem::copy_options::recursive);
    const CommandResult r = run("--live-render-smoke", "HALVEK_TEST_UPSCALER_MODE=good");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[EditorLiveSmoke] runtime FSR enable=OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[EditorLiveSmoke] PASS real_dispatches="), std::string::npos) << r.output;
}

// A run whose frame got stuck: its exit code, the milliseconds from the
// moment it said it waits on the fence that never signals to its end, its log.
struct StuckRun {
    int exitCode = -1;
    long stuckMs = -1;
    std::string log;
};

// A frame the GPU never finishes (a fence nothing signals, from the third
// frame on): the run ends with the stall code and says why; the starter scene
// stays as it was, and with nothing unsaved no recovery file is written;
// SIGTERM while the frame is stuck ends it sooner.
TEST_F(EditorProgram, AFrameTheGpuNeverFinishesEndsTheRunAndKeepsTheScene) {
    namespace fs = std::filesystem;
    const fs::path scene = copyStarterScene();
    const std::string saved = test::readFile(scene);
    const auto stuckRun = [&](bool sigterm, const std::string& logName) {
        // The editor in the background, with a log of this run's own; once
        // that log says it waits on the fence that never signals (the stop
        // signals' handler is installed before the first frame), the time
        // until it ends is taken. Whatever happens, `timeout` ends it.
        const std::string script =
            "cd '" + dir_.path().string() +
            "' && (HALVEK_TEST_STUCK_FENCE_AFTER_FRAMES=3 SDL_AUDIODRIVER=dummy timeout " +
            std::to_string(kRunSeconds) + " ./halvek-editor > " + logName +
            " 2>&1 & pid=$!; "
            "until grep -q 'fence that never signals' " + logName +
            "; do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; start=$(date +%s%N); " +
            (sigterm ? "kill -TERM $pid; " : "") +
            "wait $pid; rc=$?; echo \"$rc $(( ($(date +%s%N) - start) / 1000000 ))\")";
        const CommandResult r = runCommand(script);
        StuckRun run;
        std::sscanf(r.output.c_str(), "%d %ld", &run.exitCode, &run.stuckMs);
        run.log = test::readFile(dir_ / logName);
        return run;
    };

    const StuckRun stalled = stuckRun(false, "stalled.log");
    EXPECT_EQ(stalled.exitCode, 10) << stalled.log;
    // The limit it names: thirty seconds, more on a machine loaded beyond
    // its cores.
    const std::string said = "[Editor] The GPU has not finished a frame for ";
    const std::size_t at = stalled.log.find(said);
    ASSERT_NE(at, std::string::npos) << stalled.log;
    long limit = 0;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(stalled.log.c_str() + at + said.size(), "%ld s (waiting in %63[^)]", &limit, tail), 2)
        << stalled.log;
    EXPECT_EQ(std::string(tail), "fence");
    EXPECT_GE(limit, 30);
    // Not before the limit it names (the watchdog looks four times a second).
    EXPECT_GE(stalled.stuckMs, (limit - 1) * 1000) << stalled.log;
    // Nothing was edited: no copy of a scene its file already holds.
    EXPECT_TRUE(starterRecoveries().empty()) << stalled.log;
    EXPECT_NE(stalled.log.find("[Editor] No recovery file: Starter.fwscene holds no unsaved changes\n"),
              std::string::npos)
        << stalled.log;
    EXPECT_EQ(test::readFile(scene), saved);

    // SIGTERM while the frame is stuck: the loop cannot see it, the watchdog
    // ends the run five seconds later, before the stall would: it names the
    // signal, not the stall.
    const StuckRun stopped = stuckRun(true, "stopped.log");
    EXPECT_EQ(stopped.exitCode, 10) << stopped.log;
    EXPECT_NE(stopped.log.find("[Editor] SIGTERM: the frame in progress did not end within 5 s; ending the editor\n"),
              std::string::npos)
        << stopped.log;
    EXPECT_EQ(stopped.log.find(said), std::string::npos) << stopped.log;
    EXPECT_TRUE(starterRecoveries().empty()) << stopped.log;
    EXPECT_EQ(test::readFile(scene), saved);
}

// The colour of one pixel of an image file, as ImageMagick prints it ("#RRGGBB").
std::string pixel(const std::filesystem::path& image, int x, int y) {
    const CommandResult r = runCommand("convert '" + image.string() + "' -crop 1x1+" + std::to_string(x) + "+" +
                                       std::to_string(y) + " -depth 8 -format '#%[hex:p{0,0}]' info:");
    return r.output.substr(0, 7);
}

TEST_F(EditorProgram, ScreenShowsThePanelsInTheirRegions) {
    const std::string shot = (dir_ / "shot.png").string();
    // Start the editor; its title carries "EDIT" once it draws frames.
    test::EditorProcess editor(dir_.path());
    ASSERT_TRUE(editor.started());
    const std::string id = editor.waitForWindow();
    // The window's own picture, 1600 x 900: each region's tab bar draws its
    // underline across the region (below the menu bar for the top regions,
    // at the left column's split, above the bottom row), all in one colour;
    // the centre shows the scene, the sides the panel background. Panels
    // show from their second frame on, and a loaded machine may take seconds
    // per frame: the screen is taken again until it shows the layout.
    const auto layoutShown = [&] {
        const std::string line = pixel(shot, 220, 49);
        const std::string side = pixel(shot, 150, 200);
        return pixel(shot, 900, 49) == line && pixel(shot, 1500, 49) == line && pixel(shot, 220, 365) == line &&
               pixel(shot, 900, 690) == line && pixel(shot, 220, 60) != line && pixel(shot, 800, 400) != side &&
               pixel(shot, 1450, 800) == side;
    };
    for (int attempt = 0; !id.empty() && attempt < 60; ++attempt) {
        runCommand("xwd -silent -id " + id + " | convert xwd:- '" + shot + "'");
        if (std::filesystem::exists(shot) && layoutShown()) break;
        runCommand("sleep 0.5");
    }
    editor.end();
    ASSERT_FALSE(id.empty()) << "the editor drew no frame\n" << test::readFile(dir_ / "editor.log");
    ASSERT_TRUE(std::filesystem::exists(shot)) << test::readFile(dir_ / "editor.log");
    const std::string line = pixel(shot, 220, 49);      // left top
    EXPECT_EQ(pixel(shot, 900, 49), line);              // centre
    EXPECT_EQ(pixel(shot, 1500, 49), line);             // right
    EXPECT_EQ(pixel(shot, 220, 365), line);             // left bottom
    EXPECT_EQ(pixel(shot, 900, 690), line);             // bottom
    EXPECT_NE(pixel(shot, 220, 60), line);
    const std::string side = pixel(shot, 150, 200);
    const std::string centre = pixel(shot, 800, 400);
    EXPECT_NE(side, centre);
    EXPECT_EQ(pixel(shot, 1450, 800), side);           // right region background, below the widgets
    EXPECT_EQ(test::readFile(dir_ / "editor.log").find("Validation Error"), std::string::npos);
}

// A hash of a rectangle of the window's picture now (left, top, width, height).
std::string regionHash(const std::string& id, int x, int y, int w, int h) {
    const CommandResult r = runCommand("xwd -silent -id " + id + " | convert xwd:- -crop " + std::to_string(w) + "x" +
                                       std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                                       " +repage -format '%#' info:");
    return r.output;
}

TEST_F(EditorProgram, KeyboardSavesAndTheFileMenuExits) {
    // A user at the keyboard and mouse, through the X server: Ctrl+S writes
    // the starter scene (absent so far), File > Ukončit ends the editor with 0.
    // Each key and click is as short as xdotool makes it: the editor sees
    // a press even when it comes and goes within one of its slow frames.
    test::EditorProcess editor(dir_.path());
    const std::string id = editor.waitForWindow();
    ASSERT_FALSE(id.empty()) << test::readFile(dir_ / "editor.log");
    const std::filesystem::path saved = dir_ / "samples" / "Starter.fwscene";
    // The window may get the keyboard only after it shows (the sanitizer
    // build on a loaded machine): pressed again, as a user would, while no
    // file came within ten seconds.
    runCommand("xdotool windowfocus --sync " + id);
    for (int press = 0; press < 10 && !std::filesystem::exists(saved); ++press) {
        runCommand("xdotool keydown ctrl keydown s keyup s keyup ctrl");
        for (int i = 0; i < 100 && !std::filesystem::exists(saved); ++i) runCommand("sleep 0.1");
    }
    EXPECT_TRUE(std::filesystem::exists(saved)) << test::readFile(dir_ / "editor.log");

    // The File menu, once it shows under its title, then its last item.
    constexpr int kMenu[4] = {5, 20, 160, 130};  // where the menu opens over the hierarchy
    const auto menuArea = [&] { return regionHash(id, kMenu[0], kMenu[1], kMenu[2], kMenu[3]); };
    const std::string before = menuArea();
    runCommand("xdotool mousemove --window " + id + " 30 10 click 1");
    bool opened = false;
    for (int i = 0; i < 480 && !opened && !editor.waitForExit(0.0); ++i) {
        opened = menuArea() != before;
        if (!opened) runCommand("sleep 0.25");
    }
    EXPECT_TRUE(opened) << "the File menu did not open";
    runCommand("xdotool mousemove --window " + id + " 35 138 click 1");
    EXPECT_TRUE(editor.waitForExit(120.0)) << "File > Ukončit did not end the editor";
    EXPECT_EQ(editor.exitCode(), std::optional<int>(0));
    editor.end();
    const std::string log = test::readFile(dir_ / "editor.log");
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(test::readFile(saved).rfind("FWSCENE 7\n", 0), 0u);
}

// File > Ukončit with unsaved changes (an entity the bridge made) asks first:
// Cancel keeps the editor and its changes, "Don't save" then ends it with 0
// and leaves the scene's file as it was. Clicks go where the question shows
// at 1600 x 900, in the middle of the window.
TEST_F(EditorProgram, ExitWithUnsavedChangesAsksFirst) {
    namespace fs = std::filesystem;
    const fs::path scene = copyStarterScene();
    const std::string saved = test::readFile(scene);
    test::EditorProcess editor(dir_.path());
    const std::string id = editor.waitForWindow();
    ASSERT_FALSE(id.empty()) << test::readFile(dir_ / "editor.log");
    const auto titled = [&](const std::string& pattern) {
        return !runCommand("xdotool search --name '" + pattern + "' 2>/dev/null").output.empty();
    };
    ASSERT_TRUE(editThroughTheBridge(editor)) << test::readFile(dir_ / "editor.log");

    // The question dims the whole window behind it: an empty stretch of the
    // right region's background, which nothing else changes, tells when it shows.
    constexpr int kStill[4] = {1400, 780, 100, 60};
    const auto stillArea = [&] { return regionHash(id, kStill[0], kStill[1], kStill[2], kStill[3]); };
    const std::string undimmed = stillArea();
    const auto questionArea = [&] { return stillArea() == undimmed ? std::string("none") : std::string("shown"); };
    // Opens the File menu, chooses Ukončit and waits for the question.
    const auto chooseExit = [&] {
        constexpr int kMenu[4] = {5, 20, 160, 130};
        const std::string closed = regionHash(id, kMenu[0], kMenu[1], kMenu[2], kMenu[3]);
        runCommand("xdotool mousemove --window " + id + " 30 10 click 1");
        bool opened = false;
        for (int i = 0; i < 480 && !opened; ++i) {
            opened = regionHash(id, kMenu[0], kMenu[1], kMenu[2], kMenu[3]) != closed;
            if (!opened) runCommand("sleep 0.25");
        }
        EXPECT_TRUE(opened) << "the File menu did not open";
        const std::string before = questionArea();
        runCommand("xdotool mousemove --window " + id + " 35 138 click 1");
        bool asked = false;
        for (int i = 0; i < 480 && !asked && !editor.waitForExit(0.0); ++i) {
            asked = questionArea() != before;
            if (!asked) runCommand("sleep 0.25");
        }
        return asked;
    };

    ASSERT_TRUE(chooseExit()) << "no question came";
    EXPECT_FALSE(editor.waitForExit(0.0));
    const std::string asking = questionArea();
    runCommand("xdotool mousemove --window " + id + " 917 470 click 1");  // Cancel
    bool answered = false;
    for (int i = 0; i < 480 && !answered && !editor.waitForExit(0.0); ++i) {
        answered = questionArea() != asking;
        if (!answered) runCommand("sleep 0.25");
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(editor.waitForExit(2.0)) << "Cancel ended the editor";
    EXPECT_TRUE(titled("Starter[.]fwscene[*] [|] EDIT"));

    ASSERT_TRUE(chooseExit()) << "no question came the second time";
    runCommand("xdotool mousemove --window " + id + " 799 470 click 1");  // Don't save
    EXPECT_TRUE(editor.waitForExit(120.0)) << "Don't save did not end the editor";
    EXPECT_EQ(editor.exitCode(), std::optional<int>(0));
    editor.end();
    const std::string log = test::readFile(dir_ / "editor.log");
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("recovery"), std::string::npos) << log;
    EXPECT_EQ(test::readFile(scene), saved);
}

// SIGTERM asks nobody: with unsaved changes (an entity the bridge made) the
// editor ends with 0 after writing them to a recovery file beside the scene,
// whose entities are the open scene's, and names its whole path; without
// changes it writes none. The title marks the changes meanwhile.
// SIGTERM and SIGHUP (the terminal closed) end the editor without asking,
// with code 0: unsaved work goes to a recovery file first, and the next start
// names it.
TEST_F(EditorProgram, StopSignalsKeepUnsavedChangesInARecoveryFile) {
    namespace fs = std::filesystem;
    const fs::path scene = copyStarterScene();
    const std::string saved = test::readFile(scene);
    const auto entityLines = [](const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("\nentity="); at != std::string::npos; at = text.find("\nentity=", at + 1))
            ++count;
        return count;
    };
    struct Case {
        int signal;
        const char* name;
        bool edited;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM", false}, Case{SIGTERM, "SIGTERM", true}, Case{SIGHUP, "SIGHUP", true}}) {
        const bool edited = c.edited;
        SCOPED_TRACE(std::string(c.name) + (edited ? " edited" : " not edited"));
        for (const fs::path& earlier : starterRecoveries()) fs::remove(earlier);
        test::EditorProcess editor(dir_.path());
        const std::string id = editor.waitForWindow();
        ASSERT_FALSE(id.empty()) << test::readFile(dir_ / "editor.log");
        if (edited) {
            ASSERT_TRUE(editThroughTheBridge(editor)) << test::readFile(dir_ / "editor.log");
        }
        editor.sendSignal(c.signal);
        EXPECT_TRUE(editor.waitForExit(kRunSeconds));
        editor.end();
        EXPECT_EQ(editor.exitCode(), std::optional<int>(0));
        const std::string log = test::readFile(dir_ / "editor.log");
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        EXPECT_EQ(test::readFile(scene), saved);
        const std::vector<fs::path> written = starterRecoveries();
        if (!edited) {
            EXPECT_TRUE(written.empty()) << log;
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << log;
        EXPECT_TRUE(written[0].is_absolute());
        EXPECT_NE(log.find("[Editor] " + std::string(c.name) + " with unsaved changes in Starter.fwscene"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("[Editor] The open scene was written to " + written[0].string() + "\n"), std::string::npos)
            << log;
        const std::string recovered = test::readFile(written[0]);
        EXPECT_EQ(entityLines(recovered), entityLines(saved) + 1) << recovered;
        EXPECT_NE(recovered.find("|Unsaved Beacon\n"), std::string::npos) << recovered;
        if (c.signal != SIGHUP) continue;
        // The next start names the recovery file and leaves it and the scene as they are.
        test::EditorProcess next(dir_.path());
        EXPECT_FALSE(next.waitForWindow().empty()) << test::readFile(dir_ / "editor.log");
        next.end();
        const std::string nextLog = test::readFile(dir_ / "editor.log");
        EXPECT_NE(nextLog.find("[Editor] A recovery file of Starter.fwscene is newer than the scene's file: " +
                               written[0].string() + "\n"),
                  std::string::npos)
            << nextLog;
        EXPECT_EQ(test::readFile(written[0]), recovered);
        EXPECT_EQ(test::readFile(scene), saved);
    }
}

// The largest texture the editor takes, as a user gets it: a scene names an
// 8192 x 8192 PNG that is not there yet, and once the editor has settled the
// file arrives. Its decode runs in the import worker and its pixels go to the
// GPU piece by piece, so the program's own peak of resident memory over what
// it held before rises by no more than the texture's GPU image with its mip
// levels (on a CPU device that image is the editor's memory too) and 64 MiB
// of working memory.
TEST_F(EditorProgram, TheLargestTextureCostsItsImageAndLittleMore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed blocks resident, and its runtime must be the first library "
                    "loaded";
#endif
    namespace fs = std::filesystem;
    constexpr std::uint32_t kSide = 8192;
    constexpr std::uint64_t kWorkingBytes = std::uint64_t{64} << 20;
    fs::copy_file(kBin / "halvek-import-worker", dir_ / "halvek-import-worker");
    const fs::path scene = copyStarterScene();
    std::string text = test::readFile(scene);
    const std::string crate = "assets/textures/crate.png";
    ASSERT_NE(text.find(crate), std::string::npos);
    text.replace(text.find(crate), crate.size(), "assets/textures/largest.png");
    test::writeFile(scene, text);
    fs::create_directories(dir_ / "assets" / "textures");

    // A line of the log at a time, so that the texture's arrival is seen.
    test::EditorProcess editor(dir_.path(), "", "stdbuf -oL");
    ASSERT_FALSE(editor.waitForWindow().empty()) << test::readFile(dir_ / "editor.log");
    const std::string pid = std::to_string(editor.pid());
    // Settled: its resident memory the same for a second.
    std::uint64_t before = 0;
    for (int same = 0, i = 0; same < 5 && i < 600; ++i) {
        const std::uint64_t now = test::residentBytes("VmRSS", pid);
        same = now == before ? same + 1 : 0;
        before = now;
        runCommand("sleep 0.2");
    }
    test::resetPeakMemory(pid);
    before = test::residentBytes("VmRSS", pid);
    // Written beside the folder, then moved in whole.
    test::writeFile(dir_ / "largest.png", test::flatPng(kSide, kSide, 0, 1, false));
    fs::rename(dir_ / "largest.png", dir_ / "assets" / "textures" / "largest.png");

    const std::string arrived = "[Renderer] Texture upload RGBA 8192x8192 mips=14";
    bool uploaded = false;
    for (int i = 0; i < kRunSeconds * 5 && !uploaded && !editor.waitForExit(0.0); ++i) {
        uploaded = test::readFile(dir_ / "editor.log").find(arrived) != std::string::npos;
        if (!uploaded) runCommand("sleep 0.2");
    }
    const std::uint64_t peak = test::residentBytes("VmHWM", pid);
    editor.end();
    const std::string log = test::readFile(dir_ / "editor.log");
    ASSERT_TRUE(uploaded) << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    const std::uint64_t image = rgbaChainBytes(kSide, kSide);
    std::cout << "peak " << (peak - before) / (1024 * 1024) << " MiB over the " << before / (1024 * 1024)
              << " MiB held before, for a GPU image of " << image / (1024 * 1024) << " MiB\n";
    EXPECT_LE(peak, before + image + kWorkingBytes) << (peak - before) / (1024 * 1024) << " MiB over";
}

// An X server of the test's own, so that ending it ends no other test's display;
// DISPLAY names it for as long as it lives.
class OwnDisplay {
public:
    explicit OwnDisplay(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        const std::filesystem::path number = folder / "display.txt";
        const CommandResult started = runCommand("Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x900x24 3>'" +
                                                 number.string() + "' >/dev/null 2>&1 & echo $!");
        pid_ = std::atoi(started.output.c_str());
        for (int i = 0; i < 600 && display_.empty(); ++i) {
            const std::string text = test::readFile(number);
            if (!text.empty() && text.back() == '\n') display_ = ":" + text.substr(0, text.size() - 1);
            if (display_.empty()) runCommand("sleep 0.1");
        }
        if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OwnDisplay() {
        end();
        if (old_) ::setenv("DISPLAY", old_->c_str(), 1);
    }
    bool running() const { return pid_ > 0 && !display_.empty(); }
    void end() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        pid_ = -1;
    }

private:
    int pid_ = -1;
    std::string display_;
    std::optional<std::string> old_;
};

// The X server gone (the display lost) ends the editor; the unsaved work goes
// to a recovery file first, and standard error says so.
TEST_F(EditorProgram, ALostDisplayKeepsUnsavedChangesInARecoveryFile) {
    namespace fs = std::filesystem;
    const fs::path scene = copyStarterScene();
    const std::string saved = test::readFile(scene);
    OwnDisplay display(dir_.path());
    ASSERT_TRUE(display.running());
    test::EditorProcess editor(dir_.path());
    ASSERT_FALSE(editor.waitForWindow().empty()) << test::readFile(dir_ / "editor.log");
    ASSERT_TRUE(editThroughTheBridge(editor)) << test::readFile(dir_ / "editor.log");
    display.end();
    EXPECT_TRUE(editor.waitForExit(kRunSeconds));
    const std::string log = test::readFile(dir_ / "editor.log");
    EXPECT_EQ(editor.exitCode(), std::optional<int>(1)) << log;
    EXPECT_NE(log.find("[Editor] The connection to the display was lost with unsaved changes in Starter.fwscene"),
              std::string::npos)
        << log;
    const std::vector<fs::path> written = starterRecoveries();
    ASSERT_EQ(written.size(), 1u) << log;
    EXPECT_NE(log.find("[Editor] The open scene was written to " + written[0].string() + "\n"), std::string::npos)
        << log;
    EXPECT_NE(test::readFile(written[0]).find("|Unsaved Beacon\n"), std::string::npos);
    EXPECT_EQ(test::readFile(scene), saved);
}

} // namespace
} // namespace halvek
