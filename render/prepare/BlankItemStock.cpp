// Blank draw items made ahead, taken by later frames in turn.
#include "render/prepare/BlankItemStock.h"

#include <algorithm>

namespace halvek {

const DrawItem& blankDrawItem() {
    // The blank item is built once, on first use; initialisation of a function-local static is
    // thread-safe.
    static const DrawItem blank{};
    return blank;
}

BlankItemStock::BlankItemStock(std::size_t depth) : lists_(std::max<std::size_t>(depth, 1)) {}

void BlankItemStock::settle(List& list) {
    if (!list.making.settle()) list.items.clear();  // withdrawn before it began
}

std::vector<DrawItem> BlankItemStock::take(std::size_t count) {
    List& list = lists_[turn_];
    settle(list);
    std::vector<DrawItem> out;
    out.swap(list.items);
    // The resize only adds or drops the difference from what the worker made. A list that was
    // never made grows from empty here.
    out.resize(count, blankDrawItem());
    return out;
}

void BlankItemStock::refill(JobSystem& jobs, std::size_t count) {
    List& list = lists_[turn_];
    // The turn advances before the making starts, so the next take uses the following list and
    // this one comes round only after `depth` takes.
    turn_ = (turn_ + 1) % lists_.size();
    // The list is settled first, so no earlier making still writes it while it is cleared and
    // reserved.
    settle(list);
    list.items.clear();
    list.items.reserve(count);
    // The lambda holds the list by reference; lists_ is sized only in the constructor, so the
    // reference stays valid.
    list.making.start(jobs, [&list, count] { list.items.resize(count, blankDrawItem()); });
}

void BlankItemStock::settle() {
    for (List& list : lists_) settle(list);
}

} // namespace halvek
