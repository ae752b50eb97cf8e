// Global operator new replacement that counts allocations while enabled.
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && !ignoredThread) {
        thread_local const unsigned slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
        slots[slot].count.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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

} // namespace halvek::test
