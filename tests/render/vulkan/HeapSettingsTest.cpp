// The heap settings follow the device: only a CPU device, whose driver works
// in heap memory, is given them; a process with any other device, or none,
// keeps the heap's defaults, a heap for each thread and large blocks mapped
// apart. Its own program: the first device settles the heap for the process.
#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "render/vulkan/DriverWorkingMemory.h"
#include "tests/render/vulkan/HeapCount.h"

namespace halvek {
namespace {

TEST(HeapSettings, OnlyACpuDeviceIsGivenThem) {
    struct Case {
        VkPhysicalDeviceType type;
        bool given;
    };
    for (const Case& c : {Case{VK_PHYSICAL_DEVICE_TYPE_CPU, true}, Case{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, false},
                          Case{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false},
                          Case{VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, false}, Case{VK_PHYSICAL_DEVICE_TYPE_OTHER, false}}) {
        const HeapSettings settings = heapSettingsFor(c.type);
        EXPECT_EQ(settings.oneHeap, c.given) << c.type;
        EXPECT_EQ(settings.keepWorkingMemory, c.given) << c.type;
        EXPECT_EQ(settings.driverReserve, c.given) << c.type;
    }
}

TEST(HeapSettings, AGpuLeavesTheHeapAsItWasAndALaterDeviceChangesNothing) {
    // Nothing is held before a device is known.
    const HeapSettings none = settledHeap();
    EXPECT_FALSE(none.oneHeap || none.keepWorkingMemory || none.driverReserve);
    const HeapSettings gpu = settleHeap(heapSettingsFor(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU));
    EXPECT_FALSE(gpu.oneHeap || gpu.keepWorkingMemory || gpu.driverReserve);
    const HeapSettings later = settleHeap(heapSettingsFor(VK_PHYSICAL_DEVICE_TYPE_CPU));
    EXPECT_FALSE(later.oneHeap || later.keepWorkingMemory || later.driverReserve);
    EXPECT_FALSE(DriverMemoryReserve::reservable());
    DriverMemoryReserve reserve(std::size_t{64} << 20);
    EXPECT_EQ(reserve.bytes(), 0u);
    EXPECT_TRUE(reserve.ready());

#if !defined(HALVEK_SANITIZED)
    // Two threads taking memory at once each have a heap of their own.
    std::barrier bothHold(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            void* block = std::malloc(4096);
            touch(block);
            bothHold.arrive_and_wait();
            bothHold.arrive_and_wait();
            std::free(block);
        });
    }
    bothHold.arrive_and_wait();
    EXPECT_GT(heapCount(), 1);
    bothHold.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();

    // A block of 4 MiB is a mapping of its own (the allocator would raise
    // its threshold past it only after freeing such a mapping).
    const std::size_t mappedBefore = ::mallinfo2().hblks;
    void* large = std::malloc(std::size_t{4} << 20);
    touch(large);
    EXPECT_EQ(::mallinfo2().hblks, mappedBefore + 1);
    std::free(large);
#endif
}

} // namespace
} // namespace halvek
