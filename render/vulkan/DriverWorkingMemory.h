// The heap settings under a CPU device, whose driver bins and shades every
// frame in ordinary heap memory. Left to its defaults at start, the allocator
// hands the memory a frame's draw freed back to the system and the next draw
// faults it in afresh, page by page, on the driver's queue thread that every
// frame waits on: for a model of millions of triangles that is hundreds of
// megabytes a frame where page faults are dear. The first frame that draws
// such a model needs that much more all the same: it is taken from the heap
// ahead and faulted in beside the frames (DriverMemoryReserve).
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace halvek {

// What the heap is set to for the device the process draws with. Every
// other device's driver works in memory of its own: there the heap keeps
// its defaults, a heap for each thread that allocates at once included.
struct HeapSettings {
    bool oneHeap = false;            // shareOneHeap()
    bool keepWorkingMemory = false;  // keepDriverWorkingMemory()
    bool driverReserve = false;      // DriverMemoryReserve and keepDriverHeap()
};

// The settings a device of this type pays for: all of them on a CPU device,
// none on any other.
HeapSettings heapSettingsFor(VkPhysicalDeviceType type);

// Sets the heap to `wanted` the first time it is called in the process, as
// the device's type becomes known; later calls change nothing, so a process
// settles its heap once, by its first device, and with no device leaves it
// as it was. What holds: a setting the allocator refused does not, and the
// reserve holds only with the other two.
HeapSettings settleHeap(const HeapSettings& wanted);
// What settleHeap() made hold; none before it was called.
HeapSettings settledHeap();

// Blocks up to 32 MiB come from the heap rather than mappings of their own,
// and a heap keeps up to 64 MiB of free memory at its top: the settings the
// allocator moves to by itself once a large block was freed, set from the
// start. Memory freed in bulk is still handed back where its owner trims the
// heap. Set once; true when they hold (false where the allocator has no such
// settings, as under the sanitizers).
bool keepDriverWorkingMemory();

// Every thread takes its memory from the process's one heap, rather than
// each new thread from a heap of its own that no other thread can fill
// ahead for it. Holds only for the threads that first take memory after
// it. True when it holds (false where the allocator has no such setting,
// as under the sanitizers).
bool shareOneHeap();

// Memory a CPU driver's queue thread is about to take in one frame (the
// first that draws a large mesh), taken from the heap now and faulted in on
// threads of its own while the mesh uploads. Freed just ahead of that frame,
// with the heap told to keep it (keepDriverHeap), it is what the driver's
// thread then takes, already faulted in, rather than as much fresh memory a
// page at a time inside the frame. Only of use where the settled heap has
// the reserve (reservable()); elsewhere it takes nothing.
class DriverMemoryReserve {
public:
    explicit DriverMemoryReserve(std::size_t bytes);
    // Stops the threads (each ends within a block) and frees what it holds.
    ~DriverMemoryReserve();
    DriverMemoryReserve(const DriverMemoryReserve&) = delete;
    DriverMemoryReserve& operator=(const DriverMemoryReserve&) = delete;

    static bool reservable();
    // True once every block is faulted in (at once when it holds none).
    bool ready() const { return left_.load(std::memory_order_acquire) == 0; }
    // The bytes it holds.
    std::size_t bytes() const { return blocks_.size() * kBlockBytes; }

    // Blocks stay under the 32 MiB from which the heap would map them apart.
    static constexpr std::size_t kBlockBytes = std::size_t{16} << 20;

private:
    void run();

    std::vector<void*> blocks_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> left_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The heap keeps up to `bytes` more free memory at its top than the 64 MiB
// it keeps anyway: the working memory of the large meshes drawn now, which
// the driver frees at the end of each frame and takes again the next. Back
// to 0 once they are gone, the next free hands what is over back. Nothing
// where the settled heap has no reserve.
void keepDriverHeap(std::size_t bytes);

} // namespace halvek
