// Counts the program's heap allocations while a test watches. Linking this
// library replaces the global operator new, so it goes only into test programs
// of their own that check "this code path allocates nothing".
#pragma once

namespace halvek::test {

// Starts counting from zero.
void beginCountingAllocations();
// Stops counting and returns how many allocations were seen.
long endCountingAllocations();
// Allocations made on the calling thread are not counted (for tests that watch
// only what other threads, such as an audio callback, allocate).
void ignoreAllocationsOnThisThread();

} // namespace halvek::test
