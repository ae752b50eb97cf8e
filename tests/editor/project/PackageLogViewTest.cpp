// Incremental reading of the package log, its progress markers, and the
// window's progress line.
#include "editor/state/PackageLogView.h"

#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "editor/project/PackageWindow.h"
#include "editor/services/FileDialogSlot.h"
#include "tests/support/EditorHarness.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

// Append-binary mode adds the bytes after whatever is already there, the way a running build grows
// its log. An ASSERT failure here returns only from this helper, not from the test.
void append(const std::filesystem::path& file, const std::string& bytes) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(PackageLogView, ReadsOnlyWhatWasAppendedAndShowsTheSameText) {
    test::TempDir dir;
    const auto log = dir / "package.log";
    PackageLogView view;
    view.reset(log);
    // Refreshing before the file exists must leave the text empty rather than fail.
    view.refresh();  // no file yet
    EXPECT_EQ(view.text(), "");
    std::string whole;
    // The parts include an empty append that adds no bytes, a line split mid-word, and the marker
    // "[Windows] Build Release" split as "Bui" and "ld Release". The view therefore has to carry
    // an unfinished line over to the next read.
    for (const std::string part : {"[Editor Package] START\n", "[Windows] Configure\n", "", "half a li",
                                   "ne\n[Windows] Bui", "ld Release\n"}) {
        append(log, part);
        whole += part;
        view.refresh();
        // After every refresh the text equals all bytes written so far, so incremental reads
        // neither lose nor repeat anything.
        EXPECT_EQ(view.text(), whole);
    }
    // A marker split across two reads still counts.
    EXPECT_FLOAT_EQ(view.progress(), 0.28f);
    // The next build deletes the log and writes it anew.
    std::filesystem::remove(log);
    // A vanished log clears both the text and the progress instead of keeping the last build's
    // values.
    view.refresh();
    EXPECT_EQ(view.text(), "");
    EXPECT_FLOAT_EQ(view.progress(), 0.0f);
    // The old log was 79 bytes and the new one is 16. A view that kept reading from its old offset
    // would show nothing here, so it must start over at zero.
    append(log, "[Windows] CTest\n");
    view.refresh();
    EXPECT_EQ(view.text(), "[Windows] CTest\n");
    EXPECT_FLOAT_EQ(view.progress(), 0.52f);
}

// Each row maps a log to its expected progress. Only the "[Package] DONE" and "[Editor Package]
// SUCCESS" markers report done, both at 1.0.
TEST(PackageLogView, ProgressTakesTheLastMarkerOfTheList) {
    struct Case {
        const char* log;
        float progress;
        bool done;
    };
    const Case cases[] = {
        {"", 0.0f, false},
        {"nothing to see\n", 0.0f, false},
        {"[Windows] Configure\n", 0.12f, false},
        {"[Windows] Build Release\n", 0.28f, false},
        {"[Windows] CTest\n", 0.52f, false},
        {"WINDOWS_ENGINE_OK\n", 0.70f, false},
        {"[Package] Destination\n", 0.78f, false},
        {"[Package] Compressing ZIP\n", 0.92f, false},
        // Wherever it stands, the later marker of the list wins.
        {"[Package] Compressing ZIP\n[Windows] Configure\n", 0.92f, false},
        {"[Package] DONE\n", 1.0f, true},
        {"[Editor Package] SUCCESS\n", 1.0f, true},
    };
    test::TempDir dir;
    // A fresh view is made for every case, so no progress carries over from the previous row even
    // though the same file path is reused.
    for (const Case& c : cases) {
        const auto log = dir / "package.log";
        test::writeFile(log, c.log);
        PackageLogView view;
        view.reset(log);
        view.refresh();
        EXPECT_FLOAT_EQ(view.progress(), c.progress) << c.log;
        EXPECT_EQ(view.done(), c.done) << c.log;
    }
}

TEST(PackageWindow, ShowsTheOldLogAndReadyAfterABuild) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    state.packageWindowOpen = true;
    // With no target and no build yet, the window shows the placeholder target and the hint about
    // where build output will appear.
    std::string shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_TRUE(test::shows(shown, "Cíl: <není vybrán>")) << shown;
    EXPECT_TRUE(test::shows(shown, "Po spuštění se zde objeví MSBuild")) << shown;

    const auto log = editor.root() / "old.log";
    test::writeFile(log, "[Package] Compressing ZIP\nzipping...\n");
    // The log path and finished flag are set directly. Drawing the window is what makes the
    // build's log view read this file.
    state.packageBuild.logPath = log;
    state.packageBuild.finished = true;
    shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_TRUE(test::shows(shown, "HOTOVO")) << shown;
    EXPECT_TRUE(test::shows(shown, "Připraveno")) << shown;
    EXPECT_TRUE(test::shows(shown, "zipping...")) << shown;
    // No refresh is called in this test: the 0.92 from the ZIP marker shows that drawing the
    // window refreshed the log view.
    EXPECT_FLOAT_EQ(state.packageBuild.log.progress(), 0.92f);

    // The success marker is appended after a frame was drawn; the next frame must read just the
    // new line and switch the label.
    append(log, "[Editor Package] SUCCESS\n");
    shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_TRUE(test::shows(shown, "Hotovo")) << shown;
}

TEST(PackageWindow, OpeningWithoutAFolderAsksForOne) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    openPackageWindow(state);
    EXPECT_TRUE(state.packageWindowOpen);
    // Opening without a target folder only prompts for one in the status line.
    EXPECT_EQ(state.statusText, "Vyber cílovou složku pro build.");
    // Without a folder nothing starts.
    startEditorPackageBuild(state);
    // Starting with no target folder neither sets running nor creates a worker thread.
    EXPECT_FALSE(state.packageBuild.running.load());
    EXPECT_FALSE(state.packageBuild.worker.joinable());
}

TEST(PackageWindow, AThreadThatCannotStartLeavesTheBuildIdle) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    state.packageBuild.targetFolder = editor.root() / "out";
    // The state of an earlier failed build.
    state.packageBuild.finished = true;
    state.packageBuild.exitCode = 3;
    // The injected thread factory throws the same error type std::jthread throws when a thread
    // cannot be created.
    startEditorPackageBuild(state, [](std::function<void()>) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    });
    // The earlier build's finished flag and exit code 3 are cleared by the start attempt and stay
    // cleared after it fails, so the window shows neither the old error nor a running build.
    EXPECT_FALSE(state.packageBuild.running.load());
    EXPECT_FALSE(state.packageBuild.finished.load());
    EXPECT_EQ(state.packageBuild.exitCode.load(), 0);
    // rfind at position 0 is a prefix check; the exception's text follows the prefix.
    EXPECT_EQ(state.statusText.rfind("Balení hry se nespustilo: ", 0), 0u) << state.statusText;
    EXPECT_FALSE(state.packageBuild.worker.joinable());
    // The start button is usable again.
    state.packageWindowOpen = true;
    const std::string shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_FALSE(test::shows(shown, "BUILD PROBÍHÁ")) << shown;
    EXPECT_FALSE(test::shows(shown, "CHYBA")) << shown;
}

// The folder dialog answers while a build runs: the build's target stays on
// show, and the new folder is taken once the build has ended.
TEST(PackageWindow, AFolderChosenDuringABuildWaitsForItsEnd) {
    test::EditorHarness editor;
    EditorState& state = editor.state();
    const std::filesystem::path first = editor.root() / "first";
    const std::filesystem::path second = editor.root() / "second";
    state.packageBuild.targetFolder = first;
    // A worker that never reports: the build runs until the test ends it.
    startEditorPackageBuild(state, [](std::function<void()>) { return std::jthread([] {}); });
    // The factory hands back a thread that does nothing, so running stays true until the test
    // clears it.
    ASSERT_TRUE(state.packageBuild.running.load());

    // The dialog callback takes a null-terminated list; only the first entry matters.
    const char* const chosen[] = {second.c_str(), nullptr};
    onFileDialogResult(&state.packageFolderDialog, chosen, 0);
    // The frame takes the slot's answer while the build runs, but it must hold the folder back
    // rather than change the target.
    editor.frame();
    std::string shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_TRUE(test::shows(shown, "Cíl: " + first.string())) << shown;
    EXPECT_EQ(state.packageBuild.targetFolder, first);

    // The worker's end is imitated by setting the flags directly, since the injected thread never
    // reports.
    state.packageBuild.running = false;
    state.packageBuild.finished = true;
    // The first frame after the build ends applies the held folder and reports it in the status
    // line.
    editor.frame();
    shown = editor.ui().frame([&] { drawPackageWindow(state); });
    EXPECT_TRUE(test::shows(shown, "Cíl: " + second.string())) << shown;
    EXPECT_EQ(state.statusText, "Cíl balení: " + second.string());
}

} // namespace
} // namespace halvek
