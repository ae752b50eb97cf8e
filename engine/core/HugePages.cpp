// Huge-page hint for large freshly allocated blocks (Linux madvise).
#include "engine/core/HugePages.h"

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace halvek {

void adviseHugePages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (data == nullptr || bytes < 2 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (last <= first) return;
    // Only a hint: a refusal leaves ordinary pages.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

bool populatePages(void* data, std::size_t bytes) {
#if defined(__linux__)
    // Linux 5.14 and later; older kernels refuse the request.
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || pageSize <= 0) return false;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + bytes) & ~(page - 1);
    if (last <= first) return false;
    if (madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite) != 0) return false;
    // An atomic read: a copy writing the same page meanwhile keeps its bytes.
    for (std::uintptr_t at = first; at < last; at += page)
        (void)std::atomic_ref<std::uint8_t>(*reinterpret_cast<std::uint8_t*>(at)).load(std::memory_order_relaxed);
    return true;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

} // namespace halvek
