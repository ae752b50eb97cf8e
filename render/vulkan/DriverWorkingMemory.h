// The heap settings under a CPU device, whose driver bins and shades every
// frame in ordinary heap memory. Left to its defaults at start, the allocator
// hands the memory a frame's draw freed back to the system and the next draw
// faults it in afresh, page by page, on the driver's queue thread that every
// frame waits on: for a model of millions of triangles that is hundreds of
// megabytes a frame where page faults are dear.
#pragma once

namespace halvek {

// Blocks up to 32 MiB come from the heap rather than mappings of their own,
// and a heap keeps up to 64 MiB of free memory at its top: the settings the
// allocator moves to by itself once a large block was freed, set from the
// start. Memory freed in bulk is still handed back where its owner trims the
// heap. Set once; true when they hold (false where the allocator has no such
// settings, as under the sanitizers).
bool keepDriverWorkingMemory();

} // namespace halvek
