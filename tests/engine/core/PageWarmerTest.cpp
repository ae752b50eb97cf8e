// Fresh memory faulted in ahead of copies: what it held stays, the warmer
// keeps within its window of the copies, its owner can fault in the rest
// itself, and it can be stopped half way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/core/PageWarmer.h"

namespace halvek {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Waits, without a clock in the verdict, until `end` is faulted in; false
// only when it never is within a minute.
bool waitReady(PageWarmer& warmer, std::size_t end) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!warmer.readyUpTo(end)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(PageWarmer, KeepsEveryByteAndStaysWithinItsWindow) {
    struct Case {
        const char* what;
        std::size_t bytes;
        unsigned threads;
    };
    const Case cases[] = {
        {"whole chunks, one thread", 8 * kMiB, 1},
        {"a part chunk at the end, two threads", 8 * kMiB + 12345, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block(c.bytes);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
        {
            PageWarmer warmer(block.data(), block.size(), c.threads, 2 * kMiB);
            ASSERT_TRUE(waitReady(warmer, 2 * kMiB)) << c.what;
            // Nothing was copied yet: the warmer has not gone past its window.
            EXPECT_FALSE(warmer.readyUpTo(4 * kMiB)) << c.what;
            warmer.copiedUpTo(c.bytes);
            ASSERT_TRUE(waitReady(warmer, c.bytes)) << c.what;
            EXPECT_TRUE(warmer.readyUpTo(SIZE_MAX)) << c.what;
        }
        bool kept = true;
        for (std::size_t i = 0; i < block.size() && kept; ++i) kept = block[i] == static_cast<std::uint8_t>(i * 7 + 1);
        EXPECT_TRUE(kept) << c.what;
    }
}

// The caller faulting in the rest itself, past the window the threads wait
// at, is neither held by them nor loses a byte; what was asked for is in
// when it returns.
TEST(PageWarmer, WarmsWhatIsLeftOnTheCallersThread) {
    for (const unsigned threads : {1u, 2u}) {
        std::vector<std::uint8_t> block(8 * kMiB + 4321);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 5 + 3);
        {
            PageWarmer warmer(block.data(), block.size(), threads, kMiB);
            EXPECT_GT(warmer.coldBelow(6 * kMiB), 0u);
            warmer.warmUpTo(6 * kMiB + 1);
            EXPECT_TRUE(warmer.readyUpTo(6 * kMiB + 1));
            EXPECT_EQ(warmer.coldBelow(6 * kMiB + 1), 0u);
            warmer.warmUpTo(SIZE_MAX);
            EXPECT_TRUE(warmer.readyUpTo(SIZE_MAX));
        }
        bool kept = true;
        for (std::size_t i = 0; i < block.size() && kept; ++i) kept = block[i] == static_cast<std::uint8_t>(i * 5 + 3);
        EXPECT_TRUE(kept) << threads << " threads";
    }
}

TEST(PageWarmer, EndsHalfWayWhenLetGoOf) {
    std::vector<std::uint8_t> block(16 * kMiB);
    {
        // Held at its window for good: letting it go must not wait for the rest.
        PageWarmer warmer(block.data(), block.size(), 2, kMiB);
        ASSERT_TRUE(waitReady(warmer, kMiB));
        EXPECT_FALSE(warmer.readyUpTo(block.size()));
    }
    PageWarmer empty(nullptr, 0, 2, kMiB);
    EXPECT_TRUE(empty.readyUpTo(SIZE_MAX));
}

} // namespace
} // namespace halvek
