// Ready the run loop's frame record for the next turn.
#include "render/api/RenderFrameReuse.h"

#include <utility>
#include <vector>

namespace halvek {

namespace {
template <typename T>
std::vector<T> emptiedKeepingUsedStorage(std::vector<T>& list) {
    std::vector<T> kept = std::move(list);
    // A list keeps its storage only when at least a quarter was used: 100 items in a capacity of
    // 1000 is under 250, so the swap frees it.
    const bool mostlyUnused = kept.size() < kept.capacity() / 4;
    kept.clear();
    if (mostlyUnused) std::vector<T>().swap(kept);
    return kept;
}
} // namespace

void resetRenderFrame(RenderFrame& frame) {
    std::vector<DrawItem> items = emptiedKeepingUsedStorage(frame.drawItems);
    std::vector<FrameLight> lights = emptiedKeepingUsedStorage(frame.lights);
    // Assigning a default record resets every field; the lists are moved back afterwards, so their
    // storage survives the reset.
    frame = RenderFrame{};
    frame.drawItems = std::move(items);
    frame.lights = std::move(lights);
}

} // namespace halvek
