// Global operator new replacement that counts allocations while enabled.
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};
std::atomic<bool> counting{false};
thread_local bool ignoredThread = false;

void* allocate(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && !ignoredThread)
        allocations.fetch_add(1, std::memory_order_relaxed);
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
    allocations.store(0);
    counting.store(true);
}

long endCountingAllocations() {
    counting.store(false);
    return allocations.load();
}

void ignoreAllocationsOnThisThread() { ignoredThread = true; }

} // namespace halvek::test
