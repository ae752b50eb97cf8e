// The heap settings under a CPU device.
#include "render/vulkan/DriverWorkingMemory.h"

#include <cstdlib>  // says which C library this is

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvek {

bool keepDriverWorkingMemory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Both are set: setting either alone stops the allocator moving the
    // other, and a mapping threshold left at 128 KiB would give every larger
    // block fresh pages on each use.
    static const bool kept = ::mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && ::mallopt(M_TRIM_THRESHOLD, 64 << 20) == 1;
    return kept;
#else
    return false;
#endif
}

} // namespace halvek
