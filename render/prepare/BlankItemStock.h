// Blank draw items made ahead on a worker. A prepared frame hands its lists
// of draw items to the caller, so every frame needs new ones, and items in
// a std::vector can only be made one after another by one thread: made
// between frames, they already exist when the next frame is prepared, and
// every thread of the pool can then write its own stretch of copies at once.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/jobs/JobSystem.h"
#include "render/api/DrawItem.h"
#include "render/prepare/SideTask.h"

namespace halvek {

// A default item to copy: copies of one item are made faster than default
// items, which are written field by field.
const DrawItem& blankDrawItem();

class BlankItemStock {
public:
    // Exactly `count` blank items: the stock made ahead, with only the
    // difference made or dropped here, or all of them made here when none
    // was made (the first frame, or a pool too busy to make them).
    std::vector<DrawItem> take(std::size_t count);

    // Starts making `count` blank items on a worker of `jobs`. The storage
    // is reserved here, from the caller's heap.
    void refill(JobSystem& jobs, std::size_t count);

    // Withdraws or waits for the making, e.g. before the pool goes away.
    void settle();

private:
    std::vector<DrawItem> items_;
    SideTask making_;
};

} // namespace halvek
