// Large blocks about to be filled: asking the kernel for huge pages turns
// hundreds of first-touch page faults into one per 2 MiB, and faulting a
// block in ahead lets several threads share the kernel's zeroing.
#pragma once

#include <cstddef>

namespace halvek {

// A hint for the whole 2 MiB stretches inside [data, data + bytes); blocks
// under a few MiB, other systems and kernels that refuse are left as they are.
void adviseHugePages(const void* data, std::size_t bytes);

// Faults in the whole pages inside [data, data + bytes) for writing, as a
// first write would, without changing a byte, in one request rather than a
// trap per page, then reads a byte of each: under a virtual machine the
// request leaves part of each page's cost (the host's side) to the process's
// first access, which the read takes here rather than leaving it to whoever
// writes the page next. Several threads can fault in parts of one block at
// once. False, having done nothing, where the kernel cannot (or there is no
// whole page inside).
bool populatePages(void* data, std::size_t bytes);

} // namespace halvek
