// The heap under a CPU device: a thread that frees its working memory at the
// end of a frame and takes as much again the next one, as a CPU driver's
// queue thread does, finds it still faulted in; and a thread's first frame
// finds memory reserved and handed over ahead of it faulted in.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <barrier>
#include <chrono>

#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

#include "render/vulkan/DriverWorkingMemory.h"
#include "tests/render/vulkan/HeapCount.h"

namespace halvek {
namespace {

// The heap a CPU device is given, set before any thread takes memory.
const HeapSettings cpuHeap = settleHeap(heapSettingsFor(VK_PHYSICAL_DEVICE_TYPE_CPU));

// Two such frames at once stay under the 64 MiB of free memory the heap
// keeps at its top, whatever order their blocks are freed in.
constexpr std::size_t kFrameBytes = std::size_t{24} << 20;

// The page faults of one frame on this thread: blocks of `blockBytes` taken
// up to `frameBytes`, each page written, then all freed; with `allTaken`,
// only once every thread of the frame holds all of its memory, so that no
// thread's frame takes memory another's has just freed.
long frameFaults(std::size_t blockBytes, std::size_t frameBytes = kFrameBytes,
                 std::barrier<>* allTaken = nullptr) {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    std::vector<char*> blocks;
    for (std::size_t taken = 0; taken < frameBytes; taken += blockBytes) {
        char* block = static_cast<char*>(std::malloc(blockBytes));
        if (block == nullptr) break;
        for (std::size_t at = 0; at < blockBytes; at += 4096) block[at] = 1;
        blocks.push_back(block);
    }
    if (allTaken) allTaken->arrive_and_wait();
    for (char* block : blocks) std::free(block);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

// Threads that first take memory after the heap was settled share its one
// heap, where the blocks a reserve frees reach the driver's threads.
TEST(DriverWorkingMemory, ThreadsTakingMemoryAtOnceShareOneHeap) {
    if (!cpuHeap.oneHeap) GTEST_SKIP() << "the allocator has no such settings here";
    std::barrier allHold(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            void* block = std::malloc(4096);
            touch(block);
            allHold.arrive_and_wait();
            allHold.arrive_and_wait();
            std::free(block);
        });
    }
    allHold.arrive_and_wait();
    EXPECT_EQ(heapCount(), 1);
    allHold.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
}

TEST(DriverWorkingMemory, AThreadsSecondFrameFindsItsMemoryFaultedIn) {
    if (!cpuHeap.keepWorkingMemory) GTEST_SKIP() << "the allocator has no such settings here";
    // A driver's bins come in blocks of tens of kilobytes, its vertex lists
    // in blocks of megabytes. Each kind runs on a thread of its own, frame by
    // frame beside the other.
    const std::vector<std::size_t> blockSizes{std::size_t{64} << 10, std::size_t{1} << 20};
    std::vector<long> first(blockSizes.size()), second(blockSizes.size());
    std::barrier allTaken(static_cast<std::ptrdiff_t>(blockSizes.size()));
    std::vector<std::thread> drivers;
    for (std::size_t i = 0; i < blockSizes.size(); ++i) {
        drivers.emplace_back([&, i] {
            first[i] = frameFaults(blockSizes[i], kFrameBytes, &allTaken);
            second[i] = frameFaults(blockSizes[i], kFrameBytes, &allTaken);
        });
    }
    for (std::thread& driver : drivers) driver.join();
    const long pages = static_cast<long>(kFrameBytes / 4096);
    for (std::size_t i = 0; i < blockSizes.size(); ++i) {
        EXPECT_GT(first[i], pages / 2) << blockSizes[i];  // fresh memory the first time
        EXPECT_LT(second[i], pages / 16) << blockSizes[i];
    }
}

// A first frame on a thread of its own, as a driver's queue thread runs its
// first draw of a large mesh: with no reserve it takes fresh memory, with a
// reserve handed to the heap ahead it finds that memory faulted in.
TEST(DriverWorkingMemory, AFirstFrameFindsAReserveHandedOverFaultedIn) {
    if (!cpuHeap.driverReserve || !DriverMemoryReserve::reservable()) GTEST_SKIP() << "the allocator has no such settings here";
    // More than the heap keeps free anyway.
    constexpr std::size_t kFirstFrameBytes = std::size_t{96} << 20;
    const long pages = static_cast<long>(kFirstFrameBytes / 4096);
    for (const bool reserved : {false, true}) {
        // Whatever earlier frames left in the heap goes back first.
        ::malloc_trim(0);
        if (reserved) {
            DriverMemoryReserve reserve(kFirstFrameBytes);
            EXPECT_GE(reserve.bytes(), kFirstFrameBytes);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!reserve.ready() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(reserve.ready());
            keepDriverHeap(reserve.bytes());
        }
        long faults = 0;
        std::thread([&] { faults = frameFaults(std::size_t{1} << 20, kFirstFrameBytes); }).join();
        keepDriverHeap(0);
        if (reserved)
            EXPECT_LT(faults, pages / 16);
        else
            EXPECT_GT(faults, pages / 2);
    }
}

// A reserve let go of before it is ready stops within a block, and one of
// nothing is ready at once.
TEST(DriverWorkingMemory, AReserveEndsHalfWayAndAnEmptyOneIsReady) {
    { DriverMemoryReserve early(std::size_t{256} << 20); }
    DriverMemoryReserve none(0);
    EXPECT_TRUE(none.ready());
    EXPECT_EQ(none.bytes(), 0u);
}

} // namespace
} // namespace halvek
