// The dialog answer slot: first path only, cancels and failures, overwritten
// answers, and answers arriving from other threads while the frame takes them.
#include "editor/services/FileDialogSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace halvek {
namespace {

TEST(FileDialogSlot, TakesTheFirstChosenPathOnce) {
    FileDialogSlot slot;
    const char* const chosen[] = {"/scenes/a.fwscene", "/scenes/b.fwscene", nullptr};
    // The list is null-terminated. Only its first path is kept, and the filter index 0 plays no
    // part.
    onFileDialogResult(&slot, chosen, 0);
    // The error string starts non-empty to show that a successful take clears it.
    std::string error = "stale";
    const auto taken = FileDialogSlot::take(slot, &error);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, std::filesystem::path("/scenes/a.fwscene"));
    EXPECT_TRUE(error.empty());
    // A take consumes the answer, so a second take finds nothing.
    EXPECT_FALSE(FileDialogSlot::take(slot).has_value());
}

TEST(FileDialogSlot, KeepsUtf8PathsAsGiven) {
    FileDialogSlot slot;
    const char* const chosen[] = {"/hry/Úroveň 1.fwscene", nullptr};
    // A filter index of −1 still delivers the chosen path.
    onFileDialogResult(&slot, chosen, -1);
    const auto taken = FileDialogSlot::take(slot);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->string(), "/hry/Úroveň 1.fwscene");
}

struct NoPathCase {
    const char* name;
    bool nullList;  // failure rather than cancel
};

TEST(FileDialogSlot, CancelAndFailureAnswerNone) {
    // Cancel is a list holding only the terminator; failure is a null list.
    for (const NoPathCase c : {NoPathCase{"cancel", false}, NoPathCase{"failure", true}}) {
        FileDialogSlot slot;
        const char* const cancelled[] = {nullptr};
        onFileDialogResult(&slot, c.nullList ? nullptr : cancelled, -1);
        {
            std::lock_guard lock(slot.mutex);
            EXPECT_TRUE(slot.answered) << c.name;
        }
        std::string error;
        EXPECT_FALSE(FileDialogSlot::take(slot, &error).has_value()) << c.name;
        // Only a failure leaves error text; a cancel leaves the error empty.
        EXPECT_EQ(error.empty(), !c.nullList) << c.name;
        {
            std::lock_guard lock(slot.mutex);
            // Taking resets answered even when there is no path to hand over.
            EXPECT_FALSE(slot.answered) << c.name;
        }
        // Once drained, a take returns nothing and clears any error left from the previous take.
        EXPECT_FALSE(FileDialogSlot::take(slot, &error).has_value()) << c.name;
        EXPECT_TRUE(error.empty()) << c.name;
    }
}

TEST(FileDialogSlot, ALaterCancelOverwritesAnUntakenAnswer) {
    FileDialogSlot slot;
    const char* const chosen[] = {"/scenes/a.fwscene", nullptr};
    const char* const cancelled[] = {nullptr};
    onFileDialogResult(&slot, chosen, 0);
    // A later cancel replaces a path that has not been taken yet.
    onFileDialogResult(&slot, cancelled, 0);
    EXPECT_FALSE(FileDialogSlot::take(slot).has_value());

    // And a later path overwrites an untaken failure, error text included.
    onFileDialogResult(&slot, nullptr, 0);
    // A path arriving after an untaken failure replaces it along with its error text.
    onFileDialogResult(&slot, chosen, 0);
    std::string error;
    EXPECT_TRUE(FileDialogSlot::take(slot, &error).has_value());
    EXPECT_TRUE(error.empty());
}

TEST(FileDialogSlot, NullUserDataAndUnansweredSlotsChangeNothing) {
    const char* const chosen[] = {"/scenes/a.fwscene", nullptr};
    // A null user pointer is ignored for both a path list and a failure.
    onFileDialogResult(nullptr, chosen, 0);
    onFileDialogResult(nullptr, nullptr, 0);

    FileDialogSlot slot;
    EXPECT_FALSE(FileDialogSlot::take(slot).has_value());
    std::lock_guard lock(slot.mutex);
    EXPECT_FALSE(slot.answered);
    EXPECT_FALSE(slot.result.has_value());
}

// Dialog threads answer while the frame thread keeps taking; every answer is
// either taken or overwritten by a later one, and the last one always arrives.
TEST(FileDialogSlot, AnswersFromOtherThreads) {
    // Four threads share three slots. Each thread rotates through them by (t + i) % 3, so every
    // slot gets writes from several threads at once.
    FileDialogSlot slots[3];
    constexpr int kThreads = 4;
    constexpr int kAnswers = 500;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAnswers; ++i) {
                FileDialogSlot& slot = slots[(t + i) % 3];
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const char* const chosen[] = {path.c_str(), nullptr};
                const char* const cancelled[] = {nullptr};
                // i % 5 == 0 sends a cancel; otherwise i % 7 == 0 sends a failure; any other i
                // sends a path. So i = 35 is a cancel, i = 7 a failure and i = 1 a path.
                onFileDialogResult(&slot, i % 5 == 0 ? cancelled : (i % 7 == 0 ? nullptr : chosen), 0);
            }
            finished.fetch_add(1);
        });
    }
    int taken = 0;
    // The main thread keeps taking while writers run. A path that does not start with '/' or comes
    // with error text would show a torn or mixed answer.
    while (finished.load() < kThreads) {
        for (FileDialogSlot& slot : slots) {
            std::string error;
            if (const auto path = FileDialogSlot::take(slot, &error)) {
                EXPECT_EQ(path->string().front(), '/');
                EXPECT_TRUE(error.empty());
                ++taken;
            }
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // After every writer has joined, one take drains each slot's last answer and must leave
    // answered false.
    for (FileDialogSlot& slot : slots) {
        FileDialogSlot::take(slot);
        std::lock_guard lock(slot.mutex);
        EXPECT_FALSE(slot.answered);
    }
    // Overwritten answers are never taken, so the count can only be at or below the number sent.
    EXPECT_LE(taken, kThreads * kAnswers);
}

} // namespace
} // namespace halvek
