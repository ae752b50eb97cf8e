// The platform's zenity dialogs answering into the editor's slots: a chosen
// path, a missing program as an error for the status line, and the editor
// state ending an open dialog before its slots go away.
#include "editor/services/FileDialogSlot.h"
#include "editor/state/EditorState.h"
#include "platform/dialogs/NativeFileDialogs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace halvek {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fakeDialog(const test::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Waits (up to 20 s) for the slot to answer, then takes the answer.
std::optional<std::filesystem::path> waitForAnswer(FileDialogSlot& slot, std::string& error, bool& answered) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(slot.mutex);
            answered = slot.answered;
        }
        if (answered) {
            return FileDialogSlot::take(slot, &error);
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(DialogSlotIntegration, ChosenPathReachesTheSlot) {
    test::TempDir dir;
    const auto program = fakeDialog(dir, "dialog", "echo '/home/me/Moje scéna.fwscene'");
    NativeFileDialogs dialogs(NativeFileDialogOptions{program.string(), false});
    FileDialogSlot slot;
    const DialogFileFilter filter{"Halvek Scene", "fwscene"};
    dialogs.showOpenFileDialog(&onFileDialogResult, &slot, &filter, 1, nullptr, false);
    std::string error;
    bool answered = false;
    const auto path = waitForAnswer(slot, error, answered);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), "/home/me/Moje scéna.fwscene");
    EXPECT_TRUE(error.empty());
}

TEST(DialogSlotIntegration, MissingProgramAnswersAnError) {
    test::TempDir dir;
    NativeFileDialogs dialogs(NativeFileDialogOptions{(dir / "no-such-zenity").string(), false});
    FileDialogSlot slot;
    dialogs.showSaveFileDialog(&onFileDialogResult, &slot, nullptr, 0, "/tmp/x.fwscene");
    std::string error;
    bool answered = false;
    const auto path = waitForAnswer(slot, error, answered);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(path.has_value());
    EXPECT_NE(error.find("is not installed"), std::string::npos) << error;
}

TEST(DialogSlotIntegration, EditorStateEndsOpenDialogsBeforeItsSlots) {
    test::TempDir dir;
    // Dialogs that would answer only after ten minutes: ending them must not
    // wait for that, however slow the machine.
    const auto program = fakeDialog(dir, "dialog", "exec sleep 600");
    const auto started = std::chrono::steady_clock::now();
    {
        EditorState state(NativeFileDialogOptions{program.string(), false});
        state.fileDialogs.showOpenFolderDialog(&onFileDialogResult, &state.packageFolderDialog, nullptr, false);
        state.fileDialogs.showOpenFileDialog(&onFileDialogResult, &state.openSceneDialog, nullptr, 0, nullptr,
                                             false);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(state.fileDialogs.openDialogs(), 2u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
}

} // namespace
} // namespace halvek
