// Global operator new replacement that counts allocations while enabled.
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Counts in per-thread slots of their own cache line: one shared counter
// would bounce between threads that allocate at once (a worker pool, say)
// and make their allocations look dearer than they are.
struct alignas(64) Slot {
    // count holds the allocations made on this slot's threads. bytes holds their usable bytes
    // minus the bytes released on this slot's threads.
    std::atomic<long> count{0};
    std::atomic<long long> bytes{0};
};
// A thread beyond the 64th shares a slot with another thread; the atomic adds keep shared slots
// correct.
constexpr unsigned kSlots = 64;
Slot slots[kSlots];
std::atomic<unsigned> nextSlot{0};
std::atomic<bool> counting{false};
// This flag affects only counting; heap measuring still sees the thread's allocations.
thread_local bool ignoredThread = false;
// Bytes new holds minus what delete gave back since measuring began, and the
// largest that sum reached.
std::atomic<bool> measuring{false};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

Slot& mySlot() {
    // A thread takes its slot once, on its first counted call; the 65th thread gets slot 0 again.
    thread_local const unsigned slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slots[slot];
}

void measureAdd(long long size) {
    const long long now = heldBytes.fetch_add(size, std::memory_order_relaxed) + size;
    long long peak = peakBytes.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads peak, and the loop stops once the stored peak is
    // at least now. Example: with held 100 and peak 100, adding 50 gives now 150, so 150 is
    // stored.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t size) {
    // Size 0 is raised to 1 so that a null result can only mean the memory ran out, which operator
    // new must report with bad_alloc.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // The usable size may be larger than the request. The same figure is taken on release, so a
    // block's bytes cancel exactly.
    const long long usable = static_cast<long long>(malloc_usable_size(p));
    if (counting.load(std::memory_order_relaxed) && !ignoredThread) {
        Slot& slot = mySlot();
        slot.count.fetch_add(1, std::memory_order_relaxed);
        slot.bytes.fetch_add(usable, std::memory_order_relaxed);
    }
    if (measuring.load(std::memory_order_relaxed)) measureAdd(usable);
    return p;
}

void release(void* p) noexcept {
    if (p != nullptr) {
        // Bytes are subtracted from the releasing thread's slot. One slot can go negative, but the
        // sum over all slots still balances.
        const bool counted = counting.load(std::memory_order_relaxed) && !ignoredThread;
        const bool measured = measuring.load(std::memory_order_relaxed);
        if (counted || measured) {
            const long long usable = static_cast<long long>(malloc_usable_size(p));
            if (counted) mySlot().bytes.fetch_sub(usable, std::memory_order_relaxed);
            if (measured) heldBytes.fetch_sub(usable, std::memory_order_relaxed);
        }
    }
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The sized forms ignore the size given and use the usable size, so they match what allocate
// counted.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace halvek::test {

void beginCountingAllocations() {
    for (Slot& slot : slots) {
        slot.count.store(0);
        slot.bytes.store(0);
    }
    // Counting is switched on only after every slot is cleared.
    counting.store(true);
}

long long countedLiveBytes() {
    long long total = 0;
    for (const Slot& slot : slots) total += slot.bytes.load();
    return total;
}

long endCountingAllocations() {
    // Counting stops before the sum is taken; countedLiveBytes can still be read afterwards.
    counting.store(false);
    long total = 0;
    for (const Slot& slot : slots) total += slot.count.load();
    return total;
}

void ignoreAllocationsOnThisThread() { ignoredThread = true; }

void beginMeasuringHeap() {
    heldBytes.store(0);
    peakBytes.store(0);
    // The totals are zeroed before measuring starts, so no addition lands on old values.
    measuring.store(true);
}

HeapBytes heapSinceStart() { return HeapBytes{heldBytes.load(), peakBytes.load()}; }

} // namespace halvek::test
