// The heap under a CPU device: a thread that frees its working memory at the
// end of a frame and takes as much again the next one, as a CPU driver's
// queue thread does, finds it still faulted in.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "render/vulkan/DriverWorkingMemory.h"

namespace halvek {
namespace {

constexpr std::size_t kFrameBytes = std::size_t{40} << 20;

// The page faults of one frame on this thread: blocks of `blockBytes` taken
// up to kFrameBytes, each page written, then all freed.
long frameFaults(std::size_t blockBytes) {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    std::vector<char*> blocks;
    for (std::size_t taken = 0; taken < kFrameBytes; taken += blockBytes) {
        char* block = static_cast<char*>(std::malloc(blockBytes));
        if (block == nullptr) break;
        for (std::size_t at = 0; at < blockBytes; at += 4096) block[at] = 1;
        blocks.push_back(block);
    }
    for (char* block : blocks) std::free(block);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

TEST(DriverWorkingMemory, AThreadsSecondFrameFindsItsMemoryFaultedIn) {
    if (!keepDriverWorkingMemory()) GTEST_SKIP() << "the allocator has no such settings here";
    // A driver's bins come in blocks of tens of kilobytes, its vertex lists
    // in blocks of megabytes. Each kind runs on a thread of its own, and the
    // threads end together, so that none starts on memory another left.
    const std::vector<std::size_t> blockSizes{std::size_t{64} << 10, std::size_t{1} << 20};
    std::vector<long> first(blockSizes.size()), second(blockSizes.size());
    std::latch ended(static_cast<std::ptrdiff_t>(blockSizes.size()));
    std::vector<std::thread> drivers;
    for (std::size_t i = 0; i < blockSizes.size(); ++i) {
        drivers.emplace_back([&, i] {
            first[i] = frameFaults(blockSizes[i]);
            second[i] = frameFaults(blockSizes[i]);
            ended.arrive_and_wait();
        });
    }
    for (std::thread& driver : drivers) driver.join();
    const long pages = static_cast<long>(kFrameBytes / 4096);
    for (std::size_t i = 0; i < blockSizes.size(); ++i) {
        EXPECT_GT(first[i], pages / 2) << blockSizes[i];  // fresh memory the first time
        EXPECT_LT(second[i], pages / 16) << blockSizes[i];
    }
}

} // namespace
} // namespace halvek
