// A block lent to pixel vectors: taken by the first vector of exactly its
// size on the lender's thread and by no other, never freed by the vector
// (one that grows out of it moves to the heap with its bytes), and gone from
// every allocation once the loan is withdrawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/assets/PixelBytes.h"

namespace halvek {
namespace {

TEST(PixelBlockLoan, OnlyTheFirstVectorOfItsSizeOnItsThreadTakesIt) {
    std::vector<std::uint8_t> block(4096, 0x11);
    PixelBlockLoan loan(block.data(), block.size());
    {
        PixelBytes otherSize;
        otherSize.reserve(1000);
        EXPECT_NE(otherSize.data(), block.data());
        PixelBytes otherThread;
        std::thread([&] { otherThread.reserve(block.size()); }).join();
        EXPECT_NE(otherThread.data(), block.data());
        EXPECT_FALSE(loan.taken());
        // A second lender at once lends nothing.
        std::vector<std::uint8_t> second(4096);
        PixelBlockLoan again(second.data(), second.size());
        PixelBytes first;
        first.reserve(block.size());
        EXPECT_EQ(first.data(), block.data());
        EXPECT_TRUE(loan.taken());
        EXPECT_FALSE(again.taken());
        PixelBytes later;
        later.reserve(block.size());
        EXPECT_NE(later.data(), block.data());
        // Grown out of the block: its bytes go along, the block is left as it was.
        first.resize(10);
        for (std::uint8_t& b : first) b = 0x22;
        first.reserve(block.size() * 2);
        EXPECT_NE(first.data(), block.data());
        EXPECT_EQ(first[9], 0x22);
        EXPECT_EQ(block[9], 0x22);
        EXPECT_EQ(block[10], 0x11);
    }
}

TEST(PixelBlockLoan, AWithdrawnLoanIsNoLongerTaken) {
    std::vector<std::uint8_t> block(4096);
    { PixelBlockLoan loan(block.data(), block.size()); }
    PixelBytes after;
    after.reserve(block.size());
    EXPECT_NE(after.data(), block.data());
}

} // namespace
} // namespace halvek
