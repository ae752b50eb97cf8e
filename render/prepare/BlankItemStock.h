// Blank draw items made ahead on a worker. A prepared frame hands its lists
// of draw items to the caller, so every frame needs new ones, and items in
// a std::vector can only be made one after another by one thread: made
// ahead, they already exist when a frame is prepared, and every thread of
// the pool can then write its own stretch of copies at once. A stock keeps
// several lists in turn, so each has the time of several frames to be made.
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
    // `depth` lists in turn: a list refilled now is taken `depth` takes later.
    explicit BlankItemStock(std::size_t depth = 1);

    // Exactly `count` blank items: the list whose turn it is, with only the
    // difference made or dropped here, or all of them made here when none
    // was made (the first frames, or a pool too busy to make them).
    std::vector<DrawItem> take(std::size_t count);

    // Whether the list whose turn it is was started ahead (a take that
    // finds none makes every item itself, as on the first frames).
    bool ready() const { return lists_[turn_].making.started(); }

    // Starts making `count` blank items on a worker of `jobs` into the list
    // just taken. The storage is reserved here, from the caller's heap.
    void refill(JobSystem& jobs, std::size_t count);

    // Withdraws or waits for every making, e.g. before the pool goes away.
    void settle();

private:
    struct List {
        std::vector<DrawItem> items;
        SideTask making;  // destroyed first: a worker may be writing `items`
    };
    static void settle(List& list);

    std::vector<List> lists_;
    std::size_t turn_ = 0;  // the list the next take hands out
};

} // namespace halvek
