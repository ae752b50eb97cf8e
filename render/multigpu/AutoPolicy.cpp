// The Auto engage/park state machine.
#include "render/multigpu/AutoPolicy.h"

#include <sstream>

namespace halvek {

float multiGpuFrameBudgetMs(std::uint32_t frameRateLimit) {
    // Without a limit the budget is a fixed 4 ms; a limit of 250 also gives 1000 / 250 = 4 ms, and
    // a limit of 60 gives about 16.7 ms.
    return frameRateLimit == 0 ? 4.0f : 1000.0f / static_cast<float>(frameRateLimit);
}

AutoPolicyEvent MultiGpuAutoPolicy::update(float gpuMs, std::uint32_t frameRateLimit) {
    const float budget = multiGpuFrameBudgetMs(frameRateLimit);
    // Only a frame above 70% of the budget, or one above zero and below 45%, extends a run. A
    // frame between the two, or a non-positive time, resets both counters.
    if (gpuMs > 0.7f * budget) {
        ++overBudgetFrames;
        underBudgetFrames = 0;
    } else if (gpuMs > 0.0f && gpuMs < 0.45f * budget) {
        ++underBudgetFrames;
        overBudgetFrames = 0;
    } else {
        overBudgetFrames = 0;
        underBudgetFrames = 0;
    }
    // Each transition zeroes its counter, so the next run starts fresh. At a limit of 250, 30
    // straight frames above 2.8 ms engage.
    if (!engaged && overBudgetFrames >= kEngageFrames) {
        engaged = true;
        overBudgetFrames = 0;
        return AutoPolicyEvent::Engaged;
    }
    if (engaged && underBudgetFrames >= kParkFrames) {
        engaged = false;
        underBudgetFrames = 0;
        return AutoPolicyEvent::Parked;
    }
    return AutoPolicyEvent::None;
}

std::string autoPolicyLogLine(AutoPolicyEvent event, float gpuMs) {
    // An event of None yields an empty string.
    if (event == AutoPolicyEvent::None) return {};
    std::ostringstream out;
    out << (event == AutoPolicyEvent::Engaged ? "[MultiGPU] Auto engaged secondary GPU at primary GPU frame "
                                              : "[MultiGPU] Auto parked secondary GPU at primary GPU frame ")
        << gpuMs << " ms";
    return out.str();
}

} // namespace halvek
