// The heap settings under a CPU device, and memory reserved for its driver.
#include "render/vulkan/DriverWorkingMemory.h"

#include <algorithm>
#include <cstdlib>  // says which C library this is
#include <mutex>
#include <system_error>

#include "engine/core/HugePages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvek {

namespace {
constexpr std::size_t kKeptFreeBytes = std::size_t{64} << 20;

std::atomic<bool> oneHeap{false};

std::mutex settling;
bool settled = false;
HeapSettings held;
} // namespace

HeapSettings heapSettingsFor(VkPhysicalDeviceType type) {
    if (type != VK_PHYSICAL_DEVICE_TYPE_CPU) return HeapSettings{};
    return HeapSettings{true, true, true};
}

HeapSettings settleHeap(const HeapSettings& wanted) {
    const std::lock_guard lock(settling);
    if (!settled) {
        settled = true;
        held.oneHeap = wanted.oneHeap && shareOneHeap();
        held.keepWorkingMemory = wanted.keepWorkingMemory && keepDriverWorkingMemory();
        held.driverReserve = wanted.driverReserve && held.oneHeap && held.keepWorkingMemory;
    }
    return held;
}

HeapSettings settledHeap() {
    const std::lock_guard lock(settling);
    return held;
}

bool keepDriverWorkingMemory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Both are set: setting either alone stops the allocator moving the
    // other, and a mapping threshold left at 128 KiB would give every larger
    // block fresh pages on each use.
    static const bool kept = ::mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes) == 1;
    return kept;
#else
    return false;
#endif
}

bool shareOneHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (::mallopt(M_ARENA_MAX, 1) == 1) oneHeap.store(true);
#endif
    return oneHeap.load();
}

bool DriverMemoryReserve::reservable() { return settledHeap().driverReserve; }

DriverMemoryReserve::DriverMemoryReserve(std::size_t bytes) {
    if (!reservable()) return;
    const std::size_t count = (bytes + kBlockBytes - 1) / kBlockBytes;
    for (std::size_t i = 0; i < count; ++i) {
        void* block = std::malloc(kBlockBytes);
        if (block == nullptr) break;
        blocks_.push_back(block);
    }
    left_.store(blocks_.size(), std::memory_order_release);
    if (blocks_.empty()) return;
    const std::size_t threads = std::min<std::size_t>(blocks_.size(), std::thread::hardware_concurrency() >= 4 ? 2 : 1);
    try {
        for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: the blocks are let go of unwarmed, as if never taken.
        if (threads_.empty()) {
            for (void* block : blocks_) std::free(block);
            blocks_.clear();
            left_.store(0, std::memory_order_release);
        }
    }
}

DriverMemoryReserve::~DriverMemoryReserve() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& thread : threads_) thread.join();
    for (void* block : blocks_) std::free(block);
}

void DriverMemoryReserve::run() {
    for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < blocks_.size() && !stop_.load(std::memory_order_relaxed);
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        // Where the kernel cannot, a write a page does the same.
        if (!populatePages(blocks_[i], kBlockBytes)) {
            auto* bytes = static_cast<volatile char*>(blocks_[i]);
            for (std::size_t at = 0; at < kBlockBytes; at += 4096) bytes[at] = 0;
        }
        left_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void keepDriverHeap(std::size_t bytes) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!settledHeap().driverReserve) return;
    constexpr std::size_t kMost = 0x7fffffff;  // what the setting takes
    const std::size_t threshold = bytes >= kMost - kKeptFreeBytes ? kMost : kKeptFreeBytes + bytes;
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(threshold));
#else
    (void)bytes;
#endif
}

} // namespace halvek
