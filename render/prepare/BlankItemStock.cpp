// Blank draw items made ahead, taken by the next frame.
#include "render/prepare/BlankItemStock.h"

namespace halvek {

const DrawItem& blankDrawItem() {
    static const DrawItem blank{};
    return blank;
}

std::vector<DrawItem> BlankItemStock::take(std::size_t count) {
    if (!making_.settle()) items_.clear();  // withdrawn before it began
    std::vector<DrawItem> out;
    out.swap(items_);
    out.resize(count, blankDrawItem());
    return out;
}

void BlankItemStock::refill(JobSystem& jobs, std::size_t count) {
    settle();
    items_.clear();
    items_.reserve(count);
    making_.start(jobs, [this, count] { items_.resize(count, blankDrawItem()); });
}

void BlankItemStock::settle() {
    if (!making_.settle()) items_.clear();
}

} // namespace halvek
