// Counts the program's heap allocations, and the bytes they hold, while a
// test watches. Linking this
// library replaces the global operator new, so it goes only into test programs
// of their own that check "this code path allocates nothing".
#pragma once

namespace halvek::test {

// Starts counting from zero.
void beginCountingAllocations();
// Stops counting and returns how many allocations were seen.
long endCountingAllocations();
// The bytes of the blocks operator new handed out minus those operator delete
// gave back since beginCountingAllocations, each block as large as the
// allocator made it (malloc_usable_size); negative when more was given back.
// Read while counting or after endCountingAllocations.
long long countedLiveBytes();
// Allocations made on the calling thread are not counted (for tests that watch
// only what other threads, such as an audio callback, allocate).
void ignoreAllocationsOnThisThread();

// The heap that operator new holds, relative to where measuring began: what
// is held now and the most that was held at once. Freeing memory allocated
// before the start counts against both, so they can fall below zero.
struct HeapBytes {
    long long held = 0;
    long long peak = 0;
};
void beginMeasuringHeap();
HeapBytes heapSinceStart();

} // namespace halvek::test
