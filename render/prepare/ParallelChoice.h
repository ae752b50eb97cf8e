// Whether frame preparation hands a frame to its pool or keeps it on the
// caller. Small frames always stay on the caller: handing work out and
// collecting it costs about as much as doing it. Larger ones go the way that
// has lately cost less per item, and now and then the other way once more,
// because a busy machine can make the pool the slower way and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvek {

struct ParallelChoice {
    std::size_t minItems = 2048;     // fewer candidates: the caller alone
    bool measure = true;             // false: the pool for every frame from minItems up
    std::uint32_t probeEvery = 64;   // frames between tries of the costlier way, times the gap (up to 8)
    double poolNsPerItem = 0.0;      // recent cost per candidate, 0 while unknown
    double callerNsPerItem = 0.0;
    std::uint32_t sinceProbe = 0;
    // The way the last usePool chose was a probe of the costlier way: its
    // cost is then taken as measured, since the old figure is stale.
    bool probing = false;
    // Samples taken of each way; the first of each (a cold pool, cold caches)
    // is replaced by the second rather than averaged with it.
    std::uint32_t poolSamples = 0;
    std::uint32_t callerSamples = 0;

    bool usePool(std::size_t items);
    void record(bool pool, std::size_t items, double nanoseconds);
};

} // namespace halvek
