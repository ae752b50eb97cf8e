// zenity-backed dialogs against stand-in programs: the argument vector reaches
// the program unchanged, answers map to SDL3's callback shapes (paths, cancel,
// failure with a reason), and shutting down ends open dialogs.
#include "platform/dialogs/NativeFileDialogs.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvek {
namespace {

using namespace std::chrono_literals;

// What one callback received.
struct Answer {
    // Set when the callback got a null list, which is how failures arrive; a cancel instead comes
    // as a non-null, empty list, and `error` is filled only for a null list.
    bool nullList = false;
    std::vector<std::string> paths;
    std::string error;
    int filter = 0;
    // The thread that ran the callback, so a test can tell an answer from a worker thread from one
    // given at once on the caller's thread.
    std::thread::id thread;
};

// Collects answers in arrival order across every dialog that shares it, so index 2 means the third
// answer to arrive, whichever dialog gave it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;

    // Each path is copied into a std::string, so the Answer owns its text after the call returns.
    static void callback(void* userdata, const char* const* filelist, int filter) {
        auto& self = *static_cast<Recorder*>(userdata);
        Answer answer;
        answer.nullList = filelist == nullptr;
        answer.filter = filter;
        answer.thread = std::this_thread::get_id();
        if (filelist == nullptr) {
            // The reason is read right here, on the thread that delivered the failure.
            answer.error = fileDialogError();
        } else {
            for (const char* const* p = filelist; *p != nullptr; ++p) {
                answer.paths.emplace_back(*p);
            }
        }
        // The lock covers only the append and the notify; wait() checks the size under the same
        // mutex, so an answer can't slip in unseen.
        std::lock_guard lock(self.mutex);
        self.answers.push_back(std::move(answer));
        self.changed.notify_all();
    }

    // Returns a copy of the answer at `index`, or nullopt if none has arrived within 20 seconds;
    // the predicate also absorbs spurious wakeups.
    std::optional<Answer> wait(std::size_t index = 0) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 20s, [&] { return answers.size() > index; })) {
            return std::nullopt;
        }
        return answers[index];
    }

    // Reads the count without waiting, so a test can see that no further answer has come.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return answers.size();
    }
};

class NativeFileDialogsTest : public ::testing::Test {
protected:
    // A stand-in dialog program: writes its arguments, NUL-separated, to
    // args.bin and then runs `body`.
    std::string fakeProgram(const std::string& body) {
        // Each argument is written with a trailing NUL, so arguments holding spaces, quotes or
        // newlines split back exactly; "$@" leaves out $0, so the recorded vector has no program
        // name.
        const auto path = dir / "fake-zenity";
        test::writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                  (dir / "args.bin").string() + "'\n" + body + "\n");
        // Without the owner's execute bit the script could not be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // Splits at every NUL; a trailing piece with no NUL would be dropped, but the script ends
    // every argument with one.
    std::vector<std::string> recordedArguments() {
        const std::string bytes = test::readFile(dir / "args.bin");
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }

    test::TempDir dir;
    Recorder recorder;
};

// Worked cases: "png;jpg" becomes "*.png *.jpg"; `many` adds --multiple and a newline separator;
// an empty location adds no --filename; a folder dialog drops all three filters; a save adds
// --save and --confirm-overwrite.
TEST_F(NativeFileDialogsTest, ArgumentVectors) {
    const DialogFileFilter filters[] = {{"Halvek Scene", "fwscene"}, {"Images", "png;jpg"}, {"All", "*"}};
    struct Case {
        FileDialogKind kind;
        const DialogFileFilter* filters;
        int filterCount;
        const char* location;
        bool many;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {FileDialogKind::OpenFile, filters, 3, nullptr, false,
         {"zenity", "--file-selection", "--file-filter=Halvek Scene | *.fwscene",
          "--file-filter=Images | *.png *.jpg", "--file-filter=All | *"}},
        {FileDialogKind::OpenFile, filters, 1, "/no/such/a.fwscene", true,
         {"zenity", "--file-selection", "--multiple", "--separator=\n", "--filename=/no/such/a.fwscene",
          "--file-filter=Halvek Scene | *.fwscene"}},
        {FileDialogKind::SaveFile, filters, 1, "", false,
         {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--file-filter=Halvek Scene | *.fwscene"}},
        {FileDialogKind::OpenFolder, filters, 3, "/", false,
         {"zenity", "--file-selection", "--directory", "--filename=/"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogArguments("zenity", c.kind, c.filters, c.filterCount, c.location, c.many), c.expected);
    }
    // An existing folder as the start location opens inside it.
    const auto args = dialogArguments("zenity", FileDialogKind::OpenFolder, nullptr, 0, dir.path().c_str(), false);
    // An existing folder gains a trailing slash; the "/" case above already ends in one and stays
    // "/".
    EXPECT_EQ(args.back(), "--filename=" + dir.path().string() + "/");
}

TEST_F(NativeFileDialogsTest, ArgumentsReachTheProgramUnchanged) {
    NativeFileDialogs dialogs(NativeFileDialogOptions{fakeProgram("echo /chosen/file.fwscene"), false});
    // Shell syntax in a location must stay plain text.
    const std::string location = (dir / "x $(touch pwned); `touch pwned2` 'q'.fwscene").string();
    const DialogFileFilter filter{"Halvek Scene", "fwscene"};
    dialogs.showSaveFileDialog(&Recorder::callback, &recorder, &filter, 1, location.c_str());
    const auto answer = recorder.wait();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->paths, std::vector<std::string>{"/chosen/file.fwscene"});
    // -1 is what arrives here, since the fake program only prints a path and reports no chosen
    // filter.
    EXPECT_EQ(answer->filter, -1);
    // The answer comes from a worker thread, not from the one that opened the dialog.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    // No "zenity" first: the script records only its arguments, not its own name.
    const std::vector<std::string> expected{"--file-selection", "--save", "--confirm-overwrite",
                                            "--filename=" + location, "--file-filter=Halvek Scene | *.fwscene"};
    EXPECT_EQ(recordedArguments(), expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned2"));
}

// Exit code 1 is a cancel and exit 0 with no output an empty choice, both non-null empty lists;
// any other exit code or a signal is a failure with a reason; "Scéna" checks that non-ASCII bytes
// survive.
TEST_F(NativeFileDialogsTest, AnswersMapToTheCallbackShapes) {
    struct Case {
        const char* name;
        std::string body;
        bool many;
        bool nullList;
        std::vector<std::string> paths;
        std::string errorPart;
    };
    const std::vector<Case> cases = {
        {"one path", "printf '/a/Scéna 1.fwscene\\n'", false, false, {"/a/Scéna 1.fwscene"}, ""},
        {"several paths", "printf '/a/one\\n/a/two\\n'", true, false, {"/a/one", "/a/two"}, ""},
        {"cancel", "exit 1", false, false, {}, ""},
        {"empty choice", "exit 0", false, false, {}, ""},
        {"failure code", "exit 5", false, true, {}, "exited with code 5"},
        {"killed", "kill -9 $$", false, true, {}, "ended by signal 9"},
    };
    for (const Case& c : cases) {
        // A fresh Recorder for each case, so index 0 is always this case's answer.
        Recorder answers;
        NativeFileDialogs dialogs(NativeFileDialogOptions{fakeProgram(c.body), false});
        dialogs.showOpenFileDialog(&Recorder::callback, &answers, nullptr, 0, nullptr, c.many);
        const auto answer = answers.wait();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->nullList, c.nullList) << c.name;
        EXPECT_EQ(answer->paths, c.paths) << c.name;
        if (c.nullList) {
            // Only a part of the reason is checked, not its full wording.
            EXPECT_NE(answer->error.find(c.errorPart), std::string::npos) << c.name << ": " << answer->error;
        }
    }
}

// The three blocks share the fixture's recorder, so their answers are at indices 0, 1 and 2.
TEST_F(NativeFileDialogsTest, MissingProgramOrDisplayIsAFailure) {
    {
        NativeFileDialogs dialogs(NativeFileDialogOptions{(dir / "zenity-missing").string(), false});
        dialogs.showOpenFolderDialog(&Recorder::callback, &recorder, nullptr, false);
        const auto answer = recorder.wait(0);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->nullList);
        EXPECT_NE(answer->error.find("is not installed"), std::string::npos) << answer->error;
    }
    {
        // A bare name that is not found fails with the same reason as the missing absolute path
        // above.
        NativeFileDialogs dialogs(NativeFileDialogOptions{"halvek-no-such-dialog-program", false});
        dialogs.showOpenFolderDialog(&Recorder::callback, &recorder, nullptr, false);
        const auto answer = recorder.wait(1);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->nullList);
        EXPECT_NE(answer->error.find("is not installed"), std::string::npos) << answer->error;
    }
    {
        // Without any display the program is not even started.
        const char* display = std::getenv("DISPLAY");
        const std::string savedDisplay = display != nullptr ? display : "";
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const std::string savedWayland = wayland != nullptr ? wayland : "";
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // With the second option true and neither variable set, the failure comes from the missing
        // display.
        NativeFileDialogs dialogs(NativeFileDialogOptions{fakeProgram("echo /x"), true});
        dialogs.showOpenFileDialog(&Recorder::callback, &recorder, nullptr, 0, nullptr, false);
        // Each variable is put back only if it was set before, and before the wait, so one that
        // was unset stays unset.
        if (display != nullptr) {
            ::setenv("DISPLAY", savedDisplay.c_str(), 1);
        }
        if (wayland != nullptr) {
            ::setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
        }
        const auto answer = recorder.wait(2);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->nullList);
        EXPECT_NE(answer->error.find("no display"), std::string::npos) << answer->error;
        // The script writes args.bin before anything else, so its absence shows it never ran.
        EXPECT_FALSE(std::filesystem::exists(dir / "args.bin"));
    }
}

// One sleep runs in the background and the script waits on the other, so there are child processes
// of the dialog for shutdown to end too.
TEST_F(NativeFileDialogsTest, ShutdownEndsOpenDialogsWithoutAnswering) {
    const auto started = std::chrono::steady_clock::now();
    {
        // Ten minutes of a dialog: shutting down must not wait for it,
        // however slow the machine.
        NativeFileDialogs dialogs(NativeFileDialogOptions{fakeProgram("sleep 600 & sleep 600; wait"), false});
        dialogs.showOpenFileDialog(&Recorder::callback, &recorder, nullptr, 0, nullptr, false);
        dialogs.showOpenFolderDialog(&Recorder::callback, &recorder, nullptr, false);
        // Gives both dialogs time to start, so both are counted as open.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(dialogs.openDialogs(), 2u);
        dialogs.shutdown();
        EXPECT_EQ(dialogs.openDialogs(), 0u);
        // Later dialogs fail at once, on the caller's thread.
        dialogs.showOpenFolderDialog(&Recorder::callback, &recorder, nullptr, false);
        // One answer at once, without any wait, shows the failure was delivered during the call;
        // the two dialogs ended by shutdown added none.
        ASSERT_EQ(recorder.count(), 1u);
        const auto answer = recorder.wait(0);
        EXPECT_TRUE(answer->nullList);
        EXPECT_EQ(answer->thread, std::this_thread::get_id());
    }
    // Far below the 600 seconds the script would sleep, so a passing time means shutdown did not
    // wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
    // Still one after destruction: the dialogs ended by shutdown never answer.
    EXPECT_EQ(recorder.count(), 1u);
}

// Each answer is awaited before the next dialog opens.
TEST_F(NativeFileDialogsTest, FinishedDialogsAreReapedAsNewOnesStart) {
    NativeFileDialogs dialogs(NativeFileDialogOptions{fakeProgram("echo /p"), false});
    for (int i = 0; i < 5; ++i) {
        dialogs.showOpenFileDialog(&Recorder::callback, &recorder, nullptr, 0, nullptr, false);
        ASSERT_TRUE(recorder.wait(static_cast<std::size_t>(i)));
    }
    // Finished dialogs may still be counted for a moment, so the count is polled every 5 ms for up
    // to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (dialogs.openDialogs() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(dialogs.openDialogs(), 0u);
}

} // namespace
} // namespace halvek
