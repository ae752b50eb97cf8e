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
    std::atomic<long> count{0};
};
constexpr unsigned kSlots = 64;
Slot slots[kSlots];
std::atomic<unsigned> nextSlot{0};
std::atomic<bool> counting{false};
thread_local bool ignoredThread = false;
// Bytes new holds minus what delete gave back since measuring began, and the
// largest that sum reached.
std::atomic<bool> measuring{false};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

void measureAdd(void* p) {
    if (!measuring.load(std::memory_order_relaxed) || p == nullptr) return;
    const long long now =
        heldBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void release(void* p) {
    if (measuring.load(std::memory_order_relaxed) && p != nullptr) {
        heldBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    }
    std::free(p);
}

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && !ignoredThread) {
        thread_local const unsigned slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
        slots[slot].count.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        measureAdd(p);
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace halvek::test {

void beginCountingAllocations() {
    for (Slot& slot : slots) slot.count.store(0);
    counting.store(true);
}

long endCountingAllocations() {
    counting.store(false);
    long total = 0;
    for (const Slot& slot : slots) total += slot.count.load();
    return total;
}

void ignoreAllocationsOnThisThread() { ignoredThread = true; }

void beginMeasuringHeap() {
    heldBytes.store(0);
    peakBytes.store(0);
    measuring.store(true);
}

HeapBytes heapSinceStart() { return HeapBytes{heldBytes.load(), peakBytes.load()}; }

} // namespace halvek::test
