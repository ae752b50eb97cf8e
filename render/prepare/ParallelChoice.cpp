// Per-frame choice between the pool and the caller from measured costs.
#include "render/prepare/ParallelChoice.h"

#include <algorithm>
#include <cmath>

namespace halvek {

bool ParallelChoice::usePool(std::size_t items) {
    if (items < minItems) return false;
    if (!measure) return true;
    // Each way is measured once before any comparison.
    probing = false;
    if (poolNsPerItem == 0.0) return true;
    if (callerNsPerItem == 0.0) return false;
    const bool poolCheaper = poolNsPerItem <= callerNsPerItem;
    // A probe costs the gap between the two ways once, so the wider the gap,
    // the rarer the probes: what probing costs stays about one frame in
    // probeEvery whatever the gap.
    const double gap = poolCheaper ? callerNsPerItem / poolNsPerItem : poolNsPerItem / callerNsPerItem;
    const auto interval = static_cast<std::uint32_t>(probeEvery * std::clamp(std::floor(gap), 1.0, 8.0));
    if (++sinceProbe >= interval) {
        sinceProbe = 0;
        probing = true;
        return !poolCheaper;
    }
    return poolCheaper;
}

void ParallelChoice::record(bool pool, std::size_t items, double nanoseconds) {
    if (!measure || items < minItems || items == 0 || !(nanoseconds > 0.0)) return;
    const double perItem = nanoseconds / static_cast<double>(items);
    double& cost = pool ? poolNsPerItem : callerNsPerItem;
    std::uint32_t& samples = pool ? poolSamples : callerSamples;
    ++samples;
    // A moving average, so one slow frame moves it a quarter of the way; the
    // first samples and a probe's sample are taken whole.
    cost = (samples <= 2 || probing) ? perItem : cost + 0.25 * (perItem - cost);
    probing = false;
}

} // namespace halvek
